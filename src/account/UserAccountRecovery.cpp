/*
 * Completes a password reset with a verified recovery link and the saved recovery code. The code
 * supplies the library's token and key, and the link supplies the right to change the account.
 * From the new password come a credential for the sign-in service and an envelope around the
 * pairing; both are sent to the server before the store connects and the identity is saved. The
 * link is cleared last.
 */
#include "account/AccountChecks.h"
#include "account/UserAccount.h"

#include "platform/UnicodeText.h"
#include "records/AccountCrypto.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Detached.h"

namespace quorvel {

namespace {

// The envelope opens only with the key derived from the new password and this salt, so those two
// must be stored together. The credential goes to the sign-in service on its own.
struct ResetSecrets {
    QString salt;
    QString envelope;
    QString credential;
};

// The new envelope and the new credential, derived one after the other off the main thread.
Task<ResetSecrets> deriveResetSecrets(Pairing pairing, QString email, QString newPassword, QString userId)
{
    auto derive = [pairing, email, newPassword, userId] {
        ResetSecrets secrets;
        secrets.salt = AccountCrypto::salt();
        const QString key = AccountCrypto::wrappingKey(newPassword, secrets.salt);
        // The last argument must equal what envelopeId yields at sign-in; for id 42 that is
        // account:42.
        secrets.envelope = VaultCrypto::seal(encodeRecord(pairing), key, QStringLiteral("account:") + userId);
        secrets.credential = AccountCrypto::authenticationCredential(email, newPassword);
        return secrets;
    };
    co_return co_await detached(Priority::UserInitiated, std::move(derive));
}

} // namespace

Task<void> UserAccount::finishPasswordReset(QString endpoint, QString apiKey, QString email,
                                            QString newPassword, QString recoveryCode,
                                            std::shared_ptr<StoreGateway> store)
{
    Q_UNUSED(apiKey) // the link's own key is used: it is the one the link was requested with
    return guarded("Resetting the password",
                   runPasswordReset(std::move(endpoint), std::move(email), std::move(newPassword),
                                    std::move(recoveryCode), std::move(store)),
                   true);
}

Task<void> UserAccount::runPasswordReset(QString endpoint, QString email, QString newPassword,
                                         QString recoveryCode, std::shared_ptr<StoreGateway> store)
{
    if (graphemeCount(newPassword) < 10) {
        throw AppError::message(QStringLiteral("Choose a new vault password with at least 10 characters."));
    }
    const Pairing recovered = Pairing::decode(trimmedWhitespaceAndNewlines(recoveryCode));
    const QString base = verifiedProject(endpoint);
    if (recovered.endpoint != base) {
        throw AppError::message(QStringLiteral("That recovery code belongs to a different Quorvel service."));
    }
    // The link's values are copied before the first wait, so that a link verified or cleared
    // meanwhile cannot mix with this one.
    const QString apiKey = m_verifiedLinkAPIKey;
    const QString access = *m_emailLinkAccess;
    const QJsonObject user = *m_emailLinkUser;
    const std::optional<QString> refresh = m_emailLinkRefresh;
    const QString id = AccountChecks::userId(user, QStringLiteral("Invalid recovery response"));
    const ResetSecrets secrets = co_await deriveResetSecrets(recovered, email, newPassword, id);
    const QJsonObject newCredential{{QStringLiteral("password"), secrets.credential}};
    co_await m_requests.call(base, apiKey, QStringLiteral("/auth/v1/user"), newCredential, access, "PUT");
    // The library's token and key stay as they were; only the envelope around them and its salt
    // are replaced. Until this call succeeds, the server has the new credential beside the old
    // envelope, a state that accountPairing resolves from a device holding the library.
    const QJsonObject rewrap{{QStringLiteral("p_token"), recovered.token},
                             {QStringLiteral("p_envelope"), secrets.envelope},
                             {QStringLiteral("p_salt"), secrets.salt}};
    co_await m_requests.call(base, apiKey, QStringLiteral("/rest/v1/rpc/quorvel_rewrap"), rewrap, access,
                             "POST");
    const Pairing pairing{base, recovered.token, recovered.key, apiKey};
    if (!co_await store->connectRelay(pairing, false)) {
        throw AppError::message(
            store->error().value_or(QStringLiteral("Unable to restore your encrypted library")));
    }
    const QString accountEmail = AccountChecks::text(user, QStringLiteral("email")).value_or(email);
    AccountIdentity identity{accountEmail, id, base, apiKey, refresh};
    // Saved only once the store is connected, with the link cleared after that: an earlier throw
    // leaves the verified link for another attempt.
    co_await saveIdentity(std::move(identity));
    clearEmailLink();
    setMessage(QStringLiteral("Password updated and encrypted library restored."));
}

} // namespace quorvel
