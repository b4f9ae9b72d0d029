#pragma once

#include "platform/DeviceAuthenticator.h"

#include <QPointer>

namespace quorvel {

class PasswordDialog;

// The device-owner check on Linux: the user's own login password, asked in a small dialog and checked
// through PAM off the main thread. A wrong password asks again, up to three tries. Make it with
// std::make_shared: a running check keeps it alive.
class PamDeviceAuthenticator : public DeviceAuthenticator,
                               public std::enable_shared_from_this<PamDeviceAuthenticator> {
public:
    static constexpr int maxAttempts = 3;

    // `service` is the PAM service whose "auth" stack checks the password; "login" is the desktop's own.
    explicit PamDeviceAuthenticator(QString service = QStringLiteral("login"));
    ~PamDeviceAuthenticator() override;

    bool canEvaluate() override;
    Task<bool> evaluate(QString reason) override;
    void invalidate() override;

private:
    static Task<bool> run(std::shared_ptr<PamDeviceAuthenticator> self, QString reason);
    void closeDialog();

    QString m_service;
    QString m_user;
    bool m_invalidated = false;
    QPointer<PasswordDialog> m_dialog;
};

} // namespace quorvel
