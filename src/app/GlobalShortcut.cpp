/*
 * A press travels from the hot key's signal through a zero timer to the stored action. A new
 * combination goes the other way: to the hot key first, and to the preferences once the hot key
 * has taken it. registerSaved() sends the stored numbers through the same registerKey(), so both
 * ways of setting a shortcut keep that order.
 */
#include "app/GlobalShortcut.h"

#include "app/ShortcutKeys.h"
#include "platform/HotKey.h"
#include "records/AppPreferences.h"
#include "store/Library.h"

#include <QTimer>

namespace quorvel {

GlobalShortcut::GlobalShortcut(HotKey& hotKey, Library& library, QObject* parent)
    : QObject(parent), m_hotKey(hotKey), m_library(library)
{
    connect(&m_hotKey, &HotKey::pressed, this, [this] {
        // The panel opens after the key event has been handled, as any other posted work.
        QTimer::singleShot(0, this, [this] {
            // Checked when the timer fires, not at the press, so a press without an action does
            // nothing.
            if (m_action) {
                m_action();
            }
        });
    });
}

bool GlobalShortcut::registerKey(quint32 key, quint32 mods)
{
    if (!m_hotKey.registerKey(ShortcutKeys::combination(key, mods))) {
        return false;
    }
    // Without preferences the shortcut still works and the call still succeeds, but nothing is
    // saved.
    if (const std::shared_ptr<Preferences>& preferences = m_library.services().preferences) {
        preferences->write(AppPreferences::shortcutKey, key);
        preferences->write(AppPreferences::shortcutMods, mods);
    }
    return true;
}

void GlobalShortcut::registerSaved()
{
    if (!m_hotKey.isAvailable()) {
        m_library.setError(
            QStringLiteral("This desktop session gives Quorvel no global shortcut. Open the clipboard "
                           "from the Quorvel icon in the tray."));
        return;
    }
    const quint32 key = readPreference(m_library.services().preferences.get(), AppPreferences::shortcutKey);
    const quint32 mods = readPreference(m_library.services().preferences.get(), AppPreferences::shortcutMods);
    // Success writes the numbers just read back, so a default becomes a saved value.
    if (!registerKey(key, mods)) {
        m_library.setError(
            QStringLiteral("The clipboard shortcut is already in use. Choose another shortcut in Settings."));
    }
}

} // namespace quorvel
