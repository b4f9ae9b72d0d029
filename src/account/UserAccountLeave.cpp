/*
 * Signs the account out of this device or deletes it on the server. Sign-out disconnects the
 * store, empties the stored account and then clears the in-memory identity. Deletion proves the
 * password with a fresh sign-in, uses the token from it to revoke transfers and delete the
 * account, and then cleans up locally. Both end in forgetTransferAccess, which makes a token
 * refresh still under way fail instead of filling the cache.
 */
#include "account/AccountChecks.h"
#include "account/AccountLog.h"
#include "account/ProjectConfiguration.h"
#include "account/UserAccount.h"

#include "records/AccountCrypto.h"
#include "records/CountedText.h"
#include "records/Json.h"
#include "runtime/AppError.h"
#include "runtime/Detached.h"
#include "runtime/RuntimeLog.h"

namespace quorvel {

Task<void> UserAccount::signOut(std::shared_ptr<StoreGateway> store)
{
    co_await guarded("Signing out", runSignOut(std::move(store)));
}

Task<void> UserAccount::runSignOut(std::shared_ptr<StoreGateway> store)
{
    const QPointer<UserAccount> self(this);
    // If the relay cannot be disconnected, the throw leaves both the stored account and the
    // identity, so the user is still signed in and can try again.
    co_await store->disconnectRelay();
    co_await secrets().write(QStringLiteral("account"), QString());
    if (self) {
        self->forgetTransferAccess();
        self->setIdentity(std::nullopt);
    }
}

Task<void> UserAccount::deleteAccount(QString password, std::shared_ptr<StoreGateway> store)
{
    if (!m_identity) {
        setMessage(QStringLiteral("Sign in first."));
        co_return;
    }
    if (password.isEmpty()) {
        setMessage(QStringLiteral("Enter your Quorvel account password to confirm."));
        co_return;
    }
    // The identity is passed by value, so the whole deletion works on the account that was signed
    // in here even if m_identity changes during a wait.
    co_await guarded("Deleting the account", runDeletion(*m_identity, std::move(password), std::move(store)));
}

Task<void> UserAccount::runDeletion(AccountIdentity identity, QString password,
                                    std::shared_ptr<StoreGateway> store)
{
    // The device must be able to unpair before anything is deleted on the server, or a deleted account
    // would leave it paired and syncing; nothing may be captured or synced until it has left.
    const std::shared_ptr<void> hold = store->holdCaptureAndSync();
    store->requireUnpairable();
    auto derive = [email = identity.email, password] {
        return AccountCrypto::authenticationCredential(email, password);
    };
    const QString credential = co_await detached(Priority::UserInitiated, std::move(derive));
    const QJsonObject check{{QStringLiteral("email"), identity.email},
                            {QStringLiteral("password"), credential}};
    const QJsonObject verified = co_await m_requests.call(
        identity.endpoint, identity.apiKey, QStringLiteral("/auth/v1/token?grant_type=password"), check,
        std::nullopt, "POST");
    const QJsonObject user = verified.value(QStringLiteral("user")).toObject();
    const auto access = AccountChecks::text(verified, QStringLiteral("access_token"));
    // The reply must name the same account, not just succeed. A missing id is an empty optional
    // and compares unequal.
    if (AccountChecks::text(user, QStringLiteral("id")) != identity.id || !access) {
        throw AppError::message(QStringLiteral("Could not verify this Quorvel account."));
    }
    store->requireUnpairable(); // again: the store may have started a sync or queued a change meanwhile
    // Revocation comes before the deletion, so a failure here leaves the account in place. An
    // account on another endpoint skips this step.
    if (identity.endpoint == m_project.endpoint) {
        if (!m_environment.revokeTransfers) {
            throw AppError::message(
                QStringLiteral("Could not revoke file transfers. Try deleting your account again."));
        }
        co_await m_environment.revokeTransfers(*access);
    }
    const QJsonObject nothing;
    const QJsonObject deleted = co_await m_requests.call(
        identity.endpoint, identity.apiKey, QStringLiteral("/rest/v1/rpc/quorvel_delete_account"), nothing,
        *access, "POST");
    // The account, and the relay room with it, is gone: the device leaves whatever is still queued.
    const QPointer<UserAccount> self(this);
    // The deletion cannot be undone from here on, so a failed unpairing is kept for the closing
    // message instead of ending the cleanup.
    std::optional<QString> unpairFailure;
    try {
        co_await store->unpairRegardless();
    } catch (const std::exception& failure) {
        unpairFailure = loggedErrorSentence(accountLog, "Leaving the deleted account's library", failure);
    }
    try {
        co_await secrets().write(QStringLiteral("account"), QString());
    } catch (const std::exception&) { // an identity left in the item names a deleted account and is harmless
    }
    if (!self) {
        co_return;
    }
    forgetTransferAccess();
    setIdentity(std::nullopt);
    const qint64 removed = jsonInteger(deleted.value(QStringLiteral("recordsRemoved"))).value_or(0);
    QString message = countedText(
        removed, QStringLiteral("Account deleted. %1 encrypted item was removed from the server."),
        QStringLiteral("Account deleted. %1 encrypted items were removed from the server."));
    if (unpairFailure) {
        message += QStringLiteral(" This device could not leave the deleted library: %1").arg(*unpairFailure);
    }
    setMessage(message);
}

void UserAccount::forgetTransferAccess()
{
    // A refresh started at generation 4 finds 5 after its wait and throws, even when its reply
    // arrived before the cancel below could stop it.
    ++m_accountGeneration;
    m_transferAccessCache = std::nullopt;
    // The handle is dropped as well as cancelled; otherwise the next caller could join the
    // cancelled refresh.
    if (m_transferRefresh) {
        m_transferRefresh->cancel();
        m_transferRefresh = std::nullopt;
    }
}

} // namespace quorvel
