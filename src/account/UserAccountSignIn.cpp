/*
 * Signs up or signs in with a password and connects the account's encrypted library to this
 * device. runAuthenticate trades a derived credential for a session. connectAccountLibrary, which
 * finishing an email link also uses, offers the server a pairing sealed under the password, and
 * accountPairing opens the envelope in the reply to settle which pairing counts. The store
 * connects next, and the identity is saved last. rememberEmailLink records the request that a
 * later link is checked against.
 */
#include "account/AccountChecks.h"
#include "account/UserAccount.h"

#include "platform/UnicodeText.h"
#include "records/AccountCrypto.h"
#include "records/AppPreferences.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Detached.h"

namespace quorvel {

namespace {

// Starts with a question mark, so it fits only a route that has no query yet, such as the sign-up
// one.
QString callbackQuery()
{
    return QStringLiteral("?redirect_to=quorvel%3A%2F%2Fauth%2Fcallback");
}

// Sealing and opening must pass the same string. deriveResetSecrets builds it by hand, so a change
// here has to be made there as well, or a reset would seal under a different id than sign-in opens
// with.
QString envelopeId(const QString& userId)
{
    return QStringLiteral("account:") + userId;
}

QJsonObject envelopeBody(const Pairing& pairing, const QString& envelope, const QString& salt)
{
    return {{QStringLiteral("p_token"), pairing.token},
            {QStringLiteral("p_envelope"), envelope},
            {QStringLiteral("p_salt"), salt}};
}

// The account's pairing sealed under the password, off the main thread.
Task<QString> sealEnvelope(Pairing pairing, QString password, QString salt, QString userId)
{
    auto seal = [pairing, password, salt, userId] {
        return VaultCrypto::seal(encodeRecord(pairing), AccountCrypto::wrappingKey(password, salt),
                                 envelopeId(userId));
    };
    co_return co_await detached(Priority::UserInitiated, std::move(seal));
}

// The opened envelope, or nothing when the password's key does not open it (or cannot be derived).
Task<std::optional<QByteArray>> openEnvelope(QString envelope, QString password, QString salt, QString userId)
{
    // Failure comes back as an empty optional, not an exception, because accountPairing still has
    // another way when this device holds the library.
    auto open = [envelope, password, salt, userId]() -> std::optional<QByteArray> {
        try {
            return VaultCrypto::open(envelope, AccountCrypto::wrappingKey(password, salt),
                                     envelopeId(userId));
        } catch (const std::exception&) { // any refusal means this password does not open it
            return std::nullopt;
        }
    };
    co_return co_await detached(Priority::UserInitiated, std::move(open));
}

} // namespace

Task<void> UserAccount::authenticate(QString endpoint, QString apiKey, QString email, QString password,
                                     bool signup, std::shared_ptr<StoreGateway> store)
{
    return guarded(signup ? "Signing up" : "Signing in",
                   runAuthenticate(std::move(endpoint), std::move(apiKey), std::move(email),
                                   std::move(password), signup, std::move(store)));
}

Task<void> UserAccount::runAuthenticate(QString endpoint, QString apiKey, QString email, QString password,
                                        bool signup, std::shared_ptr<StoreGateway> store)
{
    const QString base = AccountChecks::normalizedBase(endpoint);
    AccountChecks::checkProject(base, apiKey, m_project);
    // The length rule applies to sign-up alone: an 8-character password is refused for a new
    // account but still tried for an existing one.
    if (email.isEmpty() || password.isEmpty() || (signup && graphemeCount(password) < 10)) {
        throw AppError::message(QStringLiteral("Enter your email and a password of at least 10 characters."));
    }
    // The service is given this derived credential, not the typed password, which goes on to make
    // the envelope key.
    auto derive = [email, password] { return AccountCrypto::authenticationCredential(email, password); };
    const QString credential = co_await detached(Priority::UserInitiated, std::move(derive));
    const QString address = AccountCrypto::normalizedEmail(email);
    const QJsonObject body{{QStringLiteral("email"), address}, {QStringLiteral("password"), credential}};
    QString route = QStringLiteral("/auth/v1/token?grant_type=password");
    if (signup) {
        // A confirmation link returns through handleEmailLink, so the request is recorded as a
        // sign-in link before the call.
        rememberEmailLink(base, apiKey, address, QStringLiteral("signin"));
        route = QStringLiteral("/auth/v1/signup") + callbackQuery();
    }
    const QJsonObject reply = co_await m_requests.call(base, apiKey, route, body, std::nullopt, "POST");
    const auto access = AccountChecks::text(reply, QStringLiteral("access_token"));
    if (!access) {
        // Only a new account waits for its address to be confirmed; a sign-in without a session is broken.
        if (!signup) {
            throw AppError::message(QStringLiteral("Invalid sign-in response"));
        }
        // Without a session neither a pairing nor an identity can be set up, so this ends early
        // without an error.
        setMessage(QStringLiteral("Check your email to confirm your account, then sign in here."));
        co_return;
    }
    const QJsonObject user = reply.value(QStringLiteral("user")).toObject();
    AccountChecks::userId(user, QStringLiteral("Invalid sign-in response"));
    const auto refresh = AccountChecks::text(reply, QStringLiteral("refresh_token"));
    co_await connectAccountLibrary(base, apiKey, email, password, *access, refresh, user, std::move(store));
}

Task<void> UserAccount::connectAccountLibrary(QString base, QString apiKey, QString email, QString password,
                                              QString access, std::optional<QString> refresh,
                                              QJsonObject user, std::shared_ptr<StoreGateway> store)
{
    const QString id = AccountChecks::userId(user, QStringLiteral("Invalid sign-in response"));
    const std::optional<Pairing> held = store->pairing();
    // Going on with a pairing for another endpoint would replace the library this device holds, so
    // it is refused before anything is sent.
    if (held && (held->endpoint != base || !held->usesSupabase())) {
        throw AppError::message(QStringLiteral(
            "This device uses another vault. Sync your pending changes, then sign out before switching."));
    }
    // A held pairing is offered again so that its library carries on. Otherwise two random values
    // stand ready as token and key of a new library, and they count only if the reply's envelope
    // contains them.
    const Pairing offered =
        held ? *held : Pairing{base, VaultCrypto::randomKey(), VaultCrypto::randomKey(), apiKey};
    const QString salt = AccountCrypto::salt();
    const QString envelope = co_await sealEnvelope(offered, password, salt, id);
    const QJsonObject body = envelopeBody(offered, envelope, salt);
    const QJsonObject deposited = co_await m_requests.call(
        base, apiKey, QStringLiteral("/rest/v1/rpc/quorvel_account"), body, access, "POST");
    // The reply decides, not the offer. Suppose this device offered random key K2 and the returned
    // envelope holds K1 from an earlier device: opening it yields K1, and K2 is dropped.
    const Pairing pairing =
        co_await accountPairing(base, apiKey, password, id, held, deposited, access, body);
    if (!co_await store->connectRelay(pairing, false)) {
        throw AppError::message(store->error().value_or(QStringLiteral("Unable to connect your account")));
    }
    const QString accountEmail = AccountChecks::text(user, QStringLiteral("email")).value_or(email);
    AccountIdentity identity{accountEmail, id, base, apiKey, refresh};
    co_await saveIdentity(std::move(identity));
    setMessage(QStringLiteral("Signed in. Your other devices can use this same account."));
}

Task<Pairing> UserAccount::accountPairing(QString base, QString apiKey, QString password, QString userId,
                                          std::optional<Pairing> held, QJsonObject deposited, QString access,
                                          QJsonObject offeredBody)
{
    const auto envelope = AccountChecks::text(deposited, QStringLiteral("envelope"));
    const auto salt = AccountChecks::text(deposited, QStringLiteral("salt"));
    if (!envelope || !salt) {
        throw AppError::message(
            QStringLiteral("Run supabase/accounts.sql in your project before signing in."));
    }
    // The returned salt goes with the returned envelope; the salt made for the offer would derive
    // another key.
    const auto opened = co_await openEnvelope(*envelope, password, *salt, userId);
    Pairing pairing;
    if (opened) {
        pairing = decodeRecord<Pairing>(*opened);
    } else if (held) {
        // This device holds the library (it was offered above, sealed under the current password): it
        // replaces the envelope it cannot open, as after a password change elsewhere without a rewrap.
        co_await m_requests.call(base, apiKey, QStringLiteral("/rest/v1/rpc/quorvel_rewrap"), offeredBody,
                                 access, "POST");
        pairing = *held;
    } else {
        // Connecting with the fresh random pairing would give this device a library apart from the
        // saved one, so the sign-in stops instead.
        throw AppError::message(QStringLiteral(
            "Your password could not unlock the saved vault. Join with your saved recovery code "
            "first, then sign in again to recover it."));
    }
    // The envelope may have been sealed with other values for these two. The ones used for this
    // session win, while token and key stay as opened.
    pairing.endpoint = base;
    pairing.apiKey = apiKey;
    co_return pairing;
}

void UserAccount::rememberEmailLink(const QString& base, const QString& apiKey, const QString& email,
                                    const QString& intent)
{
    // These four describe one request and must change together, because verifyEmailLink compares
    // each of them after its wait. The verified link's own fields are left alone.
    m_emailLinkEndpoint = base;
    m_emailLinkAPIKey = apiKey;
    setEmailLinkEmail(email);
    m_emailLinkIntent = intent;
    if (const std::shared_ptr<Preferences>& preferences = m_services.preferences) {
        preferences->write(AppPreferences::emailLinkEndpoint, base);
        preferences->write(AppPreferences::emailLinkAPIKey, apiKey);
        preferences->write(AppPreferences::emailLinkEmail, email);
        preferences->write(AppPreferences::emailLinkIntent, intent);
    }
}

} // namespace quorvel
