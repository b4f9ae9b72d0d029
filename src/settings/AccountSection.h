#pragma once

#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quorvel {

class SettingsState;

// The account section of the Settings window: signed in, the e-mail address with sign-out and deletion;
// signed out, the four account actions, or the vault-password or recovery-code form that a verified e-mail
// link asks for. It draws the window state and the account, and forwards every press to the state.
class AccountSection : public QWidget {
    Q_OBJECT

public:
    explicit AccountSection(SettingsState& state, QWidget* parent = nullptr);

    QPushButton* modeButton(int mode) const;
    QLineEdit* emailField() const { return m_email; }
    QLineEdit* passwordField() const { return m_password; }
    QPushButton* primaryButton() const { return m_primary; }
    QPushButton* signOutButton() const { return m_signOut; }
    QPushButton* deleteButton() const { return m_delete; }
    QLabel* messageLabel() const { return m_message; }
    QLabel* busyLabel() const { return m_busyCaption; }
    QLabel* identityLabel() const { return m_identity; }
    // The deletion dialog while it is open.
    QDialog* deletionDialog() const { return m_deletionDialog; }

    // Closes the deletion dialog, forgetting what was typed into it.
    void closeDeletionDialog();

private:
    void redraw();
    void pressPrimary();
    void openDeletionDialog();

    SettingsState& m_state;
    QWidget* m_signedIn;
    QLabel* m_identity;
    QPushButton* m_signOut;
    QPushButton* m_delete;
    QWidget* m_signedOut;
    QButtonGroup* m_modes;
    QLineEdit* m_email;
    QLabel* m_passwordTitle;
    QLineEdit* m_password;
    QPlainTextEdit* m_recoveryCode;
    QPushButton* m_primary;
    QLabel* m_primaryCaption;
    QLabel* m_signedOutFooter;
    QWidget* m_busyRow;
    QLabel* m_busyCaption;
    QLabel* m_message;
    QPointer<QDialog> m_deletionDialog;
};

} // namespace quorvel
