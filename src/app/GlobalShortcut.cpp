#include "app/GlobalShortcut.h"

#include "app/ShortcutKeys.h"
#include "platform/HotKey.h"
#include "platform/Preferences.h"
#include "store/ClipboardStore.h"

#include <QTimer>

namespace quorvel {

namespace {

const QString keyPreference = QStringLiteral("shortcutKey");
const QString modsPreference = QStringLiteral("shortcutMods");

quint32 savedNumber(const QSettings& preferences, const QString& key, quint32 fallback)
{
    bool ok = false;
    const quint32 value = preferences.value(key).toUInt(&ok);
    return ok ? value : fallback;
}

} // namespace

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

bool GlobalShortcut::isAvailable() const
{
    return m_hotKey.isAvailable();
}

bool GlobalShortcut::registerKey(quint32 key, quint32 mods)
{
    if (!m_hotKey.registerKey(ShortcutKeys::combination(key, mods))) {
        return false;
    }
    auto preferences = openPreferences();
    preferences->setValue(keyPreference, key);
    preferences->setValue(modsPreference, mods);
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
    quint32 key = 0;
    quint32 mods = 0;
    {
        const auto preferences = openPreferences();
        key = savedNumber(*preferences, keyPreference, ShortcutKeys::defaultKey);
        mods = savedNumber(*preferences, modsPreference, ShortcutKeys::defaultMods);
    }
    if (!registerKey(key, mods)) {
        m_store.setError(
            QStringLiteral("The clipboard shortcut is already in use. Choose another shortcut in Settings."));
    }
}

} // namespace quorvel
