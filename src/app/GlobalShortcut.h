#pragma once

#include <QObject>
#include <functional>

namespace quorvel {

class Library;
class HotKey;

// The system-wide shortcut that opens and closes the clipboard panel from any program: one key combination,
// saved in the store's preferences (AppPreferences::shortcutKey and shortcutMods), Super+Shift+V until the
// user records another.
class GlobalShortcut : public QObject {
    Q_OBJECT

public:
    GlobalShortcut(HotKey& hotKey, Library& library, QObject* parent = nullptr);

    // What a press runs (on a later turn of the event loop than the key event).
    void setAction(std::function<void()> action) { m_action = std::move(action); }

    // Takes the combination; on success the previous one is released and both numbers are saved. On failure
    // the previous combination and the saved numbers stay.
    bool registerKey(quint32 key, quint32 mods);
    // Takes the saved combination (the default when none, or a value that is not a number, is saved); a
    // failure is reported in the store's error.
    void registerSaved();

private:
    HotKey& m_hotKey;
    Library& m_library;
    std::function<void()> m_action;
};

} // namespace quorvel
