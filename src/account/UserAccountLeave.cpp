#include "account/AccountChecks.h"
#include "account/ProjectConfiguration.h"
#include "account/UserAccount.h"

#include "records/AccountCrypto.h"
#include "records/Json.h"
#include "runtime/AppError.h"
#include "runtime/Detached.h"
#include "runtime/UserFacingError.h"

namespace quorvel {

namespace {

// Throws the store's reason when it would refuse to unpair now.
void requireUnpairable(const StoreGateway& store)
{
    if (const auto refusal = store.unpairRefusal()) {
        throw AppError::message(*refusal);
    }
}

} // namespace

void UserAccount::signOut(StoreGateway& store)
{
    try {
        store.disconnectRelay();
        secrets().write(QStringLiteral("account"), QString());
    } catch (const std::exception& failure) {
        setMessage(errorSentence(failure));
        return;
    }
    forgetTransferAccess();
    setIdentity(std::nullopt);
    setMessage(std::nullopt);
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
    co_await guarded(runDeletion(*m_identity, std::move(password), std::move(store)));
}

Task<void> UserAccount::runDeletion(AccountIdentity identity, QString password,
                                    std::shared_ptr<StoreGateway> store)
{
    // The device must be able to unpair before anything is deleted on the server, or a deleted account
    // would leave it paired and syncing; nothing may be captured or synced until it has left.
    const std::shared_ptr<void> hold = store->holdCaptureAndSync();
    requireUnpairable(*store);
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
    if (AccountChecks::text(user, QStringLiteral("id")) != identity.id || !access) {
        throw AppError::message(QStringLiteral("Could not verify this Quorvel account."));
    }
    requireUnpairable(*store); // again: the store may have started a sync or queued a change meanwhile
    if (identity.endpoint == m_project.endpoint) {
        const TransferRevoker revoke =
            m_environment.revokeTransfers ? m_environment.revokeTransfers : transferRevoker();
        co_await revoke(*access);
    }
    const QJsonObject nothing;
    const QJsonObject deleted = co_await m_requests.call(
        identity.endpoint, identity.apiKey, QStringLiteral("/rest/v1/rpc/quorvel_delete_account"), nothing,
        *access, "POST");
    // The account, and the relay room with it, is gone: the device leaves whatever is still queued.
    std::optional<QString> unpairFailure;
    try {
        store->unpairRegardless();
    } catch (const std::exception& failure) {
        unpairFailure = errorSentence(failure);
    }
    try {
        secrets().write(QStringLiteral("account"), QString());
    } catch (const std::exception&) { // an identity left in the item names a deleted account and is harmless
    }
    forgetTransferAccess();
    setIdentity(std::nullopt);
    const qint64 removed = jsonInteger(deleted.value(QStringLiteral("recordsRemoved"))).value_or(0);
    QString message =
        QStringLiteral("Account deleted. %1 encrypted items were removed from the server.").arg(removed);
    if (unpairFailure) {
        message += QStringLiteral(" This device could not leave the deleted library: %1").arg(*unpairFailure);
    }
    setMessage(message);
}

void UserAccount::forgetTransferAccess()
{
    ++m_accountGeneration;
    m_transferAccessCache = std::nullopt;
    if (m_transferRefresh) {
        m_transferRefresh->cancel();
        m_transferRefresh = std::nullopt;
    }
}

} // namespace quorvel
