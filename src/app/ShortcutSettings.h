#pragma once

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace quorvel {

class ShortcutSettingsState;

// The Settings section for the clipboard shortcut and pasting: the shortcut recorder, the launch-at-login
// and direct-paste switches, and Quit. While it records, every key press in the program's windows goes to
// the recorder; hiding the section ends a recording.
class ShortcutSettings : public QWidget {
    Q_OBJECT

public:
    explicit ShortcutSettings(ShortcutSettingsState& state, QWidget* parent = nullptr);
    ~ShortcutSettings() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showState();
    void watchKeys(bool watching);

    ShortcutSettingsState& m_state;
    QPushButton* m_recorder;
    QLabel* m_message;
    QCheckBox* m_launchAtLogin;
    QCheckBox* m_directPaste;
    QLabel* m_directPasteNote;
    bool m_watching = false;
};

} // namespace quorvel
