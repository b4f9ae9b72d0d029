/*
 * Hands out access tokens for file transfers and renews them with the account's refresh token.
 * grantTransferAccess tries the cache, then joins a running refresh, and only then starts one, so
 * that callers share a single grant. refreshTransferAccess holds the account object weakly and,
 * after each wait, checks that object, generation and owner are unchanged before it goes on. A
 * rotated refresh token is adopted before the new access token is cached.
 */
#include "account/AccountChecks.h"
#include "account/ProjectConfiguration.h"
#include "account/UserAccount.h"

#include "runtime/AppError.h"
#include "runtime/Cancellation.h"

namespace quorvel {

namespace {

AppError accountChanged()
{
    return AppError::message(QStringLiteral("The signed-in account changed"));
}

// How long a token is handed out: 60 seconds less than the service says, or 59 minutes when it says
// nothing.
std::chrono::milliseconds lifetime(const QJsonObject& reply)
{
    const QJsonValue expiresIn = reply.value(QStringLiteral("expires_in"));
    if (!expiresIn.isDouble()) {
        return std::chrono::seconds(3540);
    }
    // 3600 gives 3540 seconds, or 3540000 ms; 30 gives 0, so the token counts as expired once
    // cached and the next call refreshes. The cap of 1e9 seconds keeps the product within qint64.
    const double seconds = std::max(0.0, expiresIn.toDouble() - 60);
    return std::chrono::milliseconds(qint64(std::min(seconds, 1e9) * 1000));
}

} // namespace

Task<QString> UserAccount::fileTransferAccess(QString owner, bool force)
{
    return owned(grantTransferAccess(std::move(owner), force));
}

Task<QString> UserAccount::grantTransferAccess(QString owner, bool force)
{
    const std::optional<AccountIdentity> current = m_identity;
    if (!current || current->id != owner || current->endpoint != m_project.endpoint) {
        throw AppError::message(QStringLiteral("Sign in to your Quorvel account to transfer files"));
    }
    // force skips the cached token only; a forced call still joins a refresh that is running.
    if (!force && m_transferAccessCache && m_transferAccessCache->owner == owner &&
        m_transferAccessCache->expires > now()) {
        co_return m_transferAccessCache->token;
    }
    if (m_transferRefresh && !m_transferRefresh->isDone()) {
        // A copy, because the member may be reset while this caller waits.
        const SharedTask<QString> running = *m_transferRefresh;
        co_return co_await running.wait();
    }
    if (!current->refreshToken) {
        throw AppError::message(QStringLiteral("Sign out and sign in once to enable file transfers"));
    }
    const SharedTask<QString> refresh(
        refreshTransferAccess(QPointer<UserAccount>(this), *current, owner, m_accountGeneration));
    m_transferRefresh = refresh;
    // Tells this refresh from a later one. If number 7 is cancelled by a sign-out and 8 starts
    // before 7's caller resumes, the numbers differ and the handle of 8 is left alone.
    const quint64 number = ++m_transferRefreshNumber;
    std::exception_ptr failure;
    QString token;
    try {
        token = co_await refresh.wait();
    } catch (...) { // rethrown below, once the handle is cleared
        failure = std::current_exception();
    }
    // A caller cancelled while its grant is still in flight leaves the handle, so that the next caller
    // joins that grant instead of spending the same refresh token on a second one.
    if (m_transferRefreshNumber == number && refresh.isDone()) {
        m_transferRefresh = std::nullopt;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return token;
}

Task<QString> UserAccount::refreshTransferAccess(QPointer<UserAccount> self, AccountIdentity identity,
                                                 QString owner, quint64 generation)
{
    if (!self) {
        throw accountChanged();
    }
    // Copied so that the call does not depend on the account object, which may be destroyed during
    // the wait.
    const AuthRequests requests = self->m_requests;
    const QJsonObject body{{QStringLiteral("refresh_token"), *identity.refreshToken}};
    QJsonObject reply;
    try {
        reply = co_await requests.call(identity.endpoint, identity.apiKey,
                                       QStringLiteral("/auth/v1/token?grant_type=refresh_token"), body,
                                       std::nullopt, "POST");
    } catch (const TransportError& failure) {
        if (failure.isCancellation()) {
            throw accountChanged(); // cancelled by a sign-out or a deletion
        }
        throw;
    }
    if (!self || self->m_accountGeneration != generation || isCancelled()) {
        throw accountChanged();
    }
    const auto& current = self->m_identity;
    const auto access = AccountChecks::text(reply, QStringLiteral("access_token"));
    const auto userId =
        AccountChecks::text(reply.value(QStringLiteral("user")).toObject(), QStringLiteral("id"));
    if (!current || current->id != owner || userId != owner || !access) {
        throw accountChanged();
    }
    if (const auto rotated = AccountChecks::text(reply, QStringLiteral("refresh_token"))) {
        co_await adoptRotatedRefreshToken(self, *rotated);
        // Saving the rotated token waits again, so the checks made above may no longer hold and
        // are repeated.
        if (!self || self->m_accountGeneration != generation || !self->m_identity ||
            self->m_identity->id != owner) {
            throw accountChanged();
        }
    }
    self->m_transferAccessCache = TransferAccess{owner, *access, self->now() + lifetime(reply)};
    co_return *access;
}

Task<void> UserAccount::adoptRotatedRefreshToken(QPointer<UserAccount> self, QString refreshToken)
{
    // The caller has checked that self and its identity exist.
    AccountIdentity rotated = *self->m_identity;
    rotated.refreshToken = refreshToken;
    // Set before the write suspends; afterwards self may be gone or hold another account.
    self->setIdentity(rotated);
    const SecureStorage secrets = self->secrets();
    try {
        co_await secrets.write(QStringLiteral("account"), rotated.encoded());
    } catch (const std::exception&) { // the published identity keeps the new token; the next rotation saves
    }
}

} // namespace quorvel
