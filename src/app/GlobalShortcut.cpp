#include "app/GlobalShortcut.h"

#include "app/ShortcutKeys.h"
#include "platform/HotKey.h"
#include "records/AppPreferences.h"
#include "store/ClipboardStore.h"

#include <QTimer>

namespace quorvel {

GlobalShortcut::GlobalShortcut(HotKey& hotKey, ClipboardStore& store, QObject* parent)
    : QObject(parent), m_hotKey(hotKey), m_store(store)
{
    connect(&m_hotKey, &HotKey::pressed, this, [this] {
        // The panel opens after the key event has been handled, as any other posted work.
        QTimer::singleShot(0, this, [this] {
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
    if (const std::shared_ptr<Preferences>& preferences = m_store.preferences()) {
        preferences->write(AppPreferences::shortcutKey, key);
        preferences->write(AppPreferences::shortcutMods, mods);
    }
    return true;
}

void GlobalShortcut::registerSaved()
{
    if (!m_hotKey.isAvailable()) {
        m_store.setError(
            QStringLiteral("This desktop session gives Quorvel no global shortcut. Open the clipboard "
                           "from the Quorvel icon in the tray."));
        return;
    }
    const quint32 key = m_store.preference(AppPreferences::shortcutKey);
    const quint32 mods = m_store.preference(AppPreferences::shortcutMods);
    if (!registerKey(key, mods)) {
        m_store.setError(
            QStringLiteral("The clipboard shortcut is already in use. Choose another shortcut in Settings."));
    }
}

} // namespace quorvel
