#pragma once

#include "account/AccountIdentity.h"
#include "account/AuthRequests.h"
#include "account/ProjectConfiguration.h"
#include "account/StoreGateway.h"
#include "account/TransferRevocation.h"
#include "platform/Services.h"
#include "records/SecureStorage.h"
#include "runtime/SharedTask.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class StoreParts;

// The account of this device on the hosted authentication service: sign-up and sign-in with a
// password-derived credential, the password-sealed envelope that carries the library's pairing between
// devices, e-mail-link sign-in, recovery with the recovery code, sign-out, deletion, and the access tokens
// of the transfer service.
//
// One shared object on the main thread. Each flow started from Settings returns at once while another runs
// (`working`), reports its outcome in `message` and never throws. Password derivations run off the main
// thread. A UserAccount must outlive the flows it runs (the shared one lives as long as the process).
class UserAccount : public QObject {
    Q_OBJECT

public:
    // What the program hands the account besides its services.
    struct Environment {
        AuthTransport transport; // empty: no auth service to reach (every call is refused, nothing sent)
        // Withdraws the account's file transfers before the account is deleted. Empty: deleting an account
        // on the built-in project is refused, as when the transfer service refuses.
        TransferRevoker revokeTransfers;
        // The project settings; by default read from the preferences (the built-in project without them).
        std::optional<ProjectConfiguration> project;
    };

    struct TransferAccess {
        QString owner;
        QString token;
        std::chrono::steady_clock::time_point expires;
    };

    // Restores the pending e-mail link from the preferences of `services`; the signed-in identity follows
    // with restoreIdentity().
    explicit UserAccount(Services services, Environment environment = {}, QObject* parent = nullptr);
    ~UserAccount() override;

    // Reads the signed-in identity from the secret item "account"; call once at start-up. Never fails:
    // whatever cannot be read (a locked or silent secret store included) leaves the user signed out. An
    // identity that a flow set meanwhile is kept.
    Task<void> restoreIdentity();

    // --- Published state --------------------------------------------------------------------------------
    const std::optional<AccountIdentity>& identity() const { return m_identity; }
    bool working() const { return m_working; }
    const std::optional<QString>& message() const { return m_message; }
    bool emailLinkNeedsVaultPassword() const { return m_emailLinkNeedsVaultPassword; }
    bool passwordResetNeedsRecoveryCode() const { return m_passwordResetNeedsRecoveryCode; }
    const QString& emailLinkEmail() const { return m_emailLinkEmail; }

    // The pending e-mail link (not published).
    const std::optional<QString>& emailLinkEndpoint() const { return m_emailLinkEndpoint; }
    const std::optional<QString>& emailLinkAPIKey() const { return m_emailLinkAPIKey; }
    const QString& emailLinkIntent() const { return m_emailLinkIntent; }
    // The project the program is built for (or the one the preferences name).
    const ProjectConfiguration& project() const { return m_project; }
    bool hasVerifiedEmailLink() const { return m_emailLinkAccess && m_emailLinkUser; }

    // --- Flows of the Settings window ------------------------------------------------------------------
    Task<void> authenticate(QString endpoint, QString apiKey, QString email, QString password, bool signup,
                            std::shared_ptr<StoreGateway> store);
    Task<void> sendEmailLink(QString endpoint, QString apiKey, QString email);
    Task<void> finishEmailLink(QString endpoint, QString apiKey, QString email, QString password,
                               std::shared_ptr<StoreGateway> store);
    Task<void> sendPasswordReset(QString endpoint, QString apiKey, QString email);
    Task<void> finishPasswordReset(QString endpoint, QString apiKey, QString email, QString newPassword,
                                   QString recoveryCode, std::shared_ptr<StoreGateway> store);
    // Unpairs the store, then clears the secret item "account"; a failure leaves the user signed in.
    Task<void> signOut(std::shared_ptr<StoreGateway> store);
    Task<void> deleteAccount(QString password, std::shared_ptr<StoreGateway> store);

    // The same flows on the library store itself.
    Task<void> authenticate(QString endpoint, QString apiKey, QString email, QString password, bool signup,
                            StoreParts& store);
    Task<void> finishEmailLink(QString endpoint, QString apiKey, QString email, QString password,
                               StoreParts& store);
    Task<void> finishPasswordReset(QString endpoint, QString apiKey, QString email, QString newPassword,
                                   QString recoveryCode, StoreParts& store);
    Task<void> signOut(StoreParts& store);
    Task<void> deleteAccount(QString password, StoreParts& store);

    // A link opened in the program ("quorvel://auth/..."); any other URL is ignored. Never throws.
    Task<void> handleEmailLink(QString url);

    // Re-reads the saved identity; takes it only when it is the same user on the same project.
    Task<void> reloadSharedAccountToken();

    // --- Transfer service ------------------------------------------------------------------------------
    // A bearer token of the signed-in account `owner` on the built-in project: the cached one while it is
    // fresh (unless `force`), else one refresh-token grant that concurrent callers share.
    Task<QString> fileTransferAccess(QString owner, bool force);

signals:
    void identityChanged();
    void workingChanged();
    void messageChanged();
    void emailLinkNeedsVaultPasswordChanged();
    void passwordResetNeedsRecoveryCodeChanged();
    void emailLinkEmailChanged();
    // A link opened in the program could not be used; `sentence`, also the message, says why.
    void emailLinkRefused(const QString& sentence);

private:
    // Setters of published state: each signals only a real change, after storing it.
    void setIdentity(std::optional<AccountIdentity> identity);
    void setWorking(bool working);
    void setMessage(std::optional<QString> message);
    void setEmailLinkNeedsVaultPassword(bool needs);
    void setPasswordResetNeedsRecoveryCode(bool needs);
    void setEmailLinkEmail(QString email);
    void refuseEmailLink(const QString& sentence);

    // Runs a Settings flow under the busy flag: returns at once while another flow runs (or, when
    // `needsVerifiedLink`, while no verified e-mail link is held), clears `message`, puts a failure's
    // sentence into it (and into the log, named `action`) and always clears `working`. The flow is the
    // account's own (owned()).
    Task<void> guarded(const char* action, Task<void> body, bool needsVerifiedLink = false);
    Task<void> runGuarded(const char* action, Task<void> body, bool needsVerifiedLink);
    // Runs `work` as the account's own task, started at once: a caller that goes meanwhile (a closed
    // window) leaves it running, and the account's going destroys it, so no flow resumes on an account that
    // is gone. The returned Task only waits for its outcome.
    template <typename T> Task<T> owned(Task<T> work)
    {
        return SharedTask<T>(std::move(work), m_flows).wait();
    }
    Task<void> receiveEmailLink(QString url);
    Task<QString> grantTransferAccess(QString owner, bool force);

    void restoreEmailLink();
    SecureStorage secrets() const;
    std::chrono::steady_clock::time_point now() const;
    // Saves the identity in the secret item "account" and publishes it; throws when the save fails.
    Task<void> saveIdentity(AccountIdentity identity);
    Task<void> runSignOut(std::shared_ptr<StoreGateway> store);

    // Sign-in (UserAccountSignIn.cpp).
    Task<void> runAuthenticate(QString endpoint, QString apiKey, QString email, QString password, bool signup,
                               std::shared_ptr<StoreGateway> store);
    Task<void> connectAccountLibrary(QString base, QString apiKey, QString email, QString password,
                                     QString access, std::optional<QString> refresh, QJsonObject user,
                                     std::shared_ptr<StoreGateway> store);
    Task<Pairing> accountPairing(QString base, QString apiKey, QString password, QString userId,
                                 std::optional<Pairing> held, QJsonObject deposited, QString access,
                                 QJsonObject offeredBody);
    void rememberEmailLink(const QString& base, const QString& apiKey, const QString& email,
                           const QString& intent);

    // E-mail links and recovery (UserAccountEmailLink.cpp, UserAccountRecovery.cpp).
    Task<void> sendLink(QString endpoint, QString apiKey, QString email, bool recovery);
    Task<void> verifyEmailLink(QString access, QHash<QString, QString> link);
    Task<void> runFinishEmailLink(QString endpoint, QString email, QString password,
                                  std::shared_ptr<StoreGateway> store);
    void clearEmailLink();
    QString verifiedProject(const QString& endpoint) const;
    Task<void> runPasswordReset(QString endpoint, QString email, QString newPassword, QString recoveryCode,
                                std::shared_ptr<StoreGateway> store);

    // Leaving (UserAccountLeave.cpp).
    Task<void> runDeletion(AccountIdentity identity, QString password, std::shared_ptr<StoreGateway> store);
    void forgetTransferAccess();

    // Transfer tokens (UserAccountTransferAccess.cpp).
    static Task<QString> refreshTransferAccess(QPointer<UserAccount> self, AccountIdentity identity,
                                               QString owner, quint64 generation);
    // Publishes the rotated token and saves it in the secret item "account" (a failed save is not reported:
    // the next rotation saves again).
    static Task<void> adoptRotatedRefreshToken(QPointer<UserAccount> self, QString refreshToken);

    Services m_services;
    Environment m_environment;
    ProjectConfiguration m_project;
    AuthRequests m_requests;

    // Published.
    std::optional<AccountIdentity> m_identity;
    bool m_working = false;
    std::optional<QString> m_message;
    bool m_emailLinkNeedsVaultPassword = false;
    bool m_passwordResetNeedsRecoveryCode = false;
    QString m_emailLinkEmail;

    // The pending e-mail link (also in the preferences) and the verified one (memory only).
    std::optional<QString> m_emailLinkEndpoint;
    std::optional<QString> m_emailLinkAPIKey;
    QString m_emailLinkIntent = QStringLiteral("signin");
    std::optional<QString> m_emailLinkAccess;
    std::optional<QJsonObject> m_emailLinkUser;
    std::optional<QString> m_emailLinkRefresh;
    // The project and key the verified link was requested with.
    QString m_verifiedLinkEndpoint;
    QString m_verifiedLinkAPIKey;

    // Transfer tokens. The generation grows when the account signs out or is deleted, so that a refresh
    // started before never lands.
    std::optional<TransferAccess> m_transferAccessCache;
    std::optional<SharedTask<QString>> m_transferRefresh;
    quint64 m_transferRefreshNumber = 0;
    quint64 m_accountGeneration = 0;
    // The account's own flows (owned()); last, so that they go before the state they use.
    TaskScope m_flows;
};

} // namespace quorvel
