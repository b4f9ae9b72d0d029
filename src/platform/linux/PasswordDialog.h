#pragma once

#include <QByteArray>
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel {

// The small prompt of the device-owner check: the reason, one hidden password field, a line for "try
// again", Cancel and Unlock. It never checks the password itself: it hands it over on answered(true).
class PasswordDialog : public QDialog {
    Q_OBJECT

public:
    PasswordDialog(const QString& reason, const QString& user, QWidget* parent = nullptr);
    ~PasswordDialog() override;

    // The typed password as UTF-8; the field is emptied and its text overwritten as far as Qt allows.
    QByteArray takePassword();

    // While a check runs the field and Unlock are disabled.
    void setChecking(bool checking);
    // Shows why the last password did not open, and asks again.
    void showRetry(const QString& message);

signals:
    // The owner answered: Unlock pressed with a password in the field (true), or the dialog was closed,
    // cancelled or rejected (false).
    void answered(bool submitted);

private:
    void clearField();

    QLineEdit* m_field = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_unlock = nullptr;
};

} // namespace quorvel
