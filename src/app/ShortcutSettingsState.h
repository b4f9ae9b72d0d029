#pragma once

#include "platform/Preferences.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace quorvel {

class GlobalShortcut;
class LoginItem;
class Paster;

// The state of the Settings section for the shortcut and pasting: the recorder of the clipboard shortcut,
// the launch-at-login and direct-paste switches, and quitting. The widget draws it and forwards key presses
// to it while it records.
class ShortcutSettingsState : public QObject {
    Q_OBJECT

public:
    // The label and the direct-paste switch live in `preferences` (the program's; without them nothing is
    // kept).
    ShortcutSettingsState(GlobalShortcut& shortcut, LoginItem& loginItem, const Paster& paster,
                          std::shared_ptr<Preferences> preferences, std::function<void()> quit,
                          QObject* parent = nullptr);

    bool recording() const { return m_recording; }
    // The shortcut as the recorder button shows it.
    const QString& label() const { return m_label; }
    // The last problem of the recorder or of the login switch.
    const std::optional<QString>& message() const { return m_message; }
    bool launchAtLogin() const;
    bool directPasteEnabled() const;
    // Whether this session lets the program paste into other windows at all.
    bool directPasteAvailable() const;

    void startRecording();
    // Ends recording; label, message and shortcut stay as they are.
    void stop();
    // A key press in the program's windows while recording; true when the recorder took it (always while
    // recording: the key never reaches the window). `keyText` is the key's text without modifiers.
    bool handleKeyPress(int key, Qt::KeyboardModifiers modifiers, const QString& keyText);

    void setLaunchAtLogin(bool enabled);
    void setDirectPasteEnabled(bool enabled);
    void quit();

signals:
    void recordingChanged();
    void labelChanged();
    void messageChanged();
    void launchAtLoginChanged();
    void directPasteEnabledChanged();

private:
    void setRecording(bool recording);
    void setMessage(std::optional<QString> message);

    GlobalShortcut& m_shortcut;
    LoginItem& m_loginItem;
    const Paster& m_paster;
    std::shared_ptr<Preferences> m_preferences;
    std::function<void()> m_quit;
    bool m_recording = false;
    QString m_label;
    std::optional<QString> m_message;
};

} // namespace quorvel
