#pragma once

#include <QWidget>

class QPushButton;

namespace quorvel {

// What the panel shows in place of the Vault's items while the Vault is locked: why, and one button that
// asks the host to unlock. The host passes whether authentication is running.
class VaultLockedView : public QWidget {
    Q_OBJECT

public:
    explicit VaultLockedView(QWidget* parent = nullptr);

    void setWorking(bool working);
    QPushButton* unlockButton() const { return m_button; }

signals:
    void unlockRequested();

private:
    QPushButton* m_button;
};

} // namespace quorvel
