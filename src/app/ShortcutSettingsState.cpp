/*
 * Turns key presses into a registered global shortcut and passes the login and paste switches on
 * to the services that hold their state. A press goes through handleKeyPress, which checks the
 * modifiers, registers the combination, and only then stores and shows its label, so a refused
 * combination leaves the previous label standing. The login and paste states are read afresh at
 * each call instead of being cached here. Recording, label and message signals go out only on a
 * real change.
 */
#include "app/ShortcutSettingsState.h"

#include "app/AppLog.h"
#include "app/GlobalShortcut.h"
#include "app/ShortcutKeys.h"
#include "platform/LoginItem.h"
#include "platform/Paster.h"
#include "records/AppPreferences.h"
#include "runtime/RuntimeLog.h"
#include "runtime/UserFacingError.h"

namespace quorvel {

namespace {

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

} // namespace

// The label is read through m_preferences, not through the parameter that was just moved from;
// this works because the header declares m_preferences before m_label. The pointer may be null.
ShortcutSettingsState::ShortcutSettingsState(GlobalShortcut& shortcut, LoginItem& loginItem,
                                             const Paster& paster, std::shared_ptr<Preferences> preferences,
                                             std::function<void()> quit, QObject* parent)
    : QObject(parent), m_shortcut(shortcut), m_loginItem(loginItem), m_paster(paster),
      m_preferences(std::move(preferences)), m_quit(std::move(quit)),
      m_label(readPreference(m_preferences.get(), AppPreferences::shortcutLabel))
{
}

bool ShortcutSettingsState::launchAtLogin() const
{
    return m_loginItem.isEnabled();
}

bool ShortcutSettingsState::directPasteEnabled() const
{
    return readPreference(m_preferences.get(), AppPreferences::directPasteEnabled);
}

bool ShortcutSettingsState::directPasteAvailable() const
{
    return m_paster.isAvailable();
}

void ShortcutSettingsState::startRecording()
{
    setRecording(true);
}

void ShortcutSettingsState::stop()
{
    setRecording(false);
}

bool ShortcutSettingsState::handleKeyPress(int key, Qt::KeyboardModifiers modifiers, const QString& keyText)
{
    if (!m_recording) {
        return false;
    }
    if (key == Qt::Key_Escape) {
        stop();
        return true;
    }
    // Pressing Control and then K arrives as two presses; the first is swallowed here, the second
    // carries Control in `modifiers`.
    if (isModifierKey(key)) {
        return true; // the combination is not complete yet
    }
    const std::optional<quint32> mods = ShortcutKeys::recordedMask(modifiers);
    if (!mods) {
        setMessage(QStringLiteral("Include Super, Control, or Alt."));
        return true;
    }
    const auto code = quint32(key);
    // The editing-key test comes first, so such a combination is never handed to registerKey.
    // After either refusal recording stays on and the next press is a new attempt.
    if (ShortcutKeys::capturesEditingKey(code, *mods) || !m_shortcut.registerKey(code, *mods)) {
        setMessage(QStringLiteral("That shortcut is unavailable. Choose another."));
        return true;
    }
    const QString label = ShortcutKeys::label(*mods, keyText, code);
    if (m_preferences) {
        m_preferences->write(AppPreferences::shortcutLabel, label);
    }
    if (m_label != label) {
        m_label = label;
        emit labelChanged();
    }
    // Removes the complaint of an earlier refused attempt.
    setMessage(std::nullopt);
    stop();
    return true;
}

void ShortcutSettingsState::setLaunchAtLogin(bool enabled)
{
    try {
        // Only a UserFacingError becomes a message; any other exception leaves this method before
        // the signal below.
        m_loginItem.setEnabled(enabled);
    } catch (const UserFacingError& error) {
        setMessage(loggedErrorSentence(appLog, "Changing launch at login", error));
    }
    emit launchAtLoginChanged(); // the switch shows the login item's state again, whatever happened
}

void ShortcutSettingsState::setDirectPasteEnabled(bool enabled)
{
    if (directPasteEnabled() != enabled) {
        if (m_preferences) {
            m_preferences->write(AppPreferences::directPasteEnabled, enabled);
        }
        emit directPasteEnabledChanged();
    }
}

void ShortcutSettingsState::quit()
{
    // Recording ends first, so its signal goes out before the callback starts the shutdown.
    stop();
    if (m_quit) {
        m_quit();
    }
}

void ShortcutSettingsState::setRecording(bool recording)
{
    if (m_recording != recording) {
        m_recording = recording;
        emit recordingChanged();
    }
}

void ShortcutSettingsState::setMessage(std::optional<QString> message)
{
    if (m_message != message) {
        m_message = std::move(message);
        emit messageChanged();
    }
}

} // namespace quorvel
