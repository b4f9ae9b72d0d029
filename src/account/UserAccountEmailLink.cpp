/*
 * Requests sign-in and recovery links, checks the link that comes back and finishes a sign-in with
 * it. sendLink records endpoint, key, address and intent as the pending request. receiveEmailLink
 * hands a returned link to verifyEmailLink, which compares it with that request, keeps its tokens
 * and user as the verified link and turns on one of two prompts. finishEmailLink then connects the
 * library with the vault password, and clearEmailLink ends the cycle. Pending and verified values
 * are separate fields, since a new request may come while a verified link waits.
 */
#include "account/AccountChecks.h"
#include "account/AccountLog.h"
#include "account/EmailLinkCallback.h"
#include "account/UserAccount.h"
#include "platform/PlainExcerpt.h"

#include "records/AccountCrypto.h"
#include "records/AppPreferences.h"
#include "runtime/AppError.h"
#include "runtime/RuntimeLog.h"

namespace quorvel {

namespace {

// How much of a link's own error text is shown after the fixed sentence.
constexpr qsizetype linkErrorExcerptLength = 80;

// An excerpt of "expired" gives "That email link could not be used. The sign-in service said:
// expired". An empty excerpt leaves the first sentence alone.
QString linkErrorMessage(const QString& description)
{
    const QString excerpt = plainExcerpt(description, linkErrorExcerptLength);
    QString message = QStringLiteral("That email link could not be used.");
    if (!excerpt.isEmpty()) {
        message += QStringLiteral(" The sign-in service said: ") + excerpt;
    }
    return message;
}

QString otherAddressSentence()
{
    return QStringLiteral("That email link was sent for a different email address. Request a new link for "
                          "the address you entered.");
}

} // namespace

Task<void> UserAccount::sendEmailLink(QString endpoint, QString apiKey, QString email)
{
    return guarded("Sending a sign-in link",
                   sendLink(std::move(endpoint), std::move(apiKey), std::move(email), false));
}

Task<void> UserAccount::sendPasswordReset(QString endpoint, QString apiKey, QString email)
{
    return guarded("Sending a password reset link",
                   sendLink(std::move(endpoint), std::move(apiKey), std::move(email), true));
}

Task<void> UserAccount::sendLink(QString endpoint, QString apiKey, QString email, bool recovery)
{
    const QString base = AccountChecks::normalizedBase(endpoint);
    AccountChecks::checkProject(base, apiKey, m_project);
    const QString address = AccountCrypto::normalizedEmail(email);
    if (address.isEmpty()) {
        throw AppError::message(QStringLiteral("Enter your email address."));
    }
    const QString callback = QStringLiteral("?redirect_to=quorvel%3A%2F%2Fauth%2Fcallback");
    QJsonObject body{{QStringLiteral("email"), address}};
    QString route = QStringLiteral("/auth/v1/recover") + callback;
    if (!recovery) {
        // A sign-in link is for an existing account; false tells the service not to create one for
        // an unknown address.
        body.insert(QStringLiteral("create_user"), false);
        route = QStringLiteral("/auth/v1/otp") + callback;
    }
    co_await m_requests.call(base, apiKey, route, body, std::nullopt, "POST");
    // Remembered only after the call has returned: when the request throws, an earlier pending
    // link can still be verified.
    rememberEmailLink(base, apiKey, address, recovery ? QStringLiteral("reset") : QStringLiteral("signin"));
    if (recovery) {
        setMessage(
            QStringLiteral("We sent a recovery link to ") + address +
            QStringLiteral(". Open it on this device, then provide your saved recovery code and choose a "
                           "new vault password."));
    } else {
        setMessage(QStringLiteral("We sent a sign-in link to ") + address +
                   QStringLiteral(". Open it on this device, then enter your Quorvel vault password once."));
    }
}

Task<void> UserAccount::handleEmailLink(QString url)
{
    return owned(receiveEmailLink(std::move(url)));
}

Task<void> UserAccount::receiveEmailLink(QString url)
{
    const auto link = EmailLinkCallback::parameters(url);
    if (!link) {
        co_return;
    }
    const QString access = link->value(QStringLiteral("access_token"));
    // value() gives an empty string for a missing key, so an absent and an empty token both end
    // here.
    if (access.isEmpty()) {
        const auto description = link->find(QStringLiteral("error_description"));
        refuseEmailLink(
            description != link->end()
                ? linkErrorMessage(*description)
                : QStringLiteral("That email link is incomplete or has expired. Request a new one."));
        co_return;
    }
    // verifyEmailLink dereferences both values without a check of its own, and clearEmailLink
    // leaves them unset.
    if (!m_emailLinkEndpoint || !m_emailLinkAPIKey) {
        refuseEmailLink(QStringLiteral("Open Settings and choose Email link sign in first."));
        co_return;
    }
    // A link may arrive while a Settings flow runs: it then leaves that flow's busy flag alone.
    const bool ownsWorking = !m_working;
    if (ownsWorking) {
        setWorking(true);
        setMessage(std::nullopt);
    }
    // Catching here keeps a failed verification from leaving by exception, so the busy flag below
    // is reset in that case too.
    try {
        co_await verifyEmailLink(access, *link);
    } catch (...) { // the failure's sentence is the outcome of this link
        refuseEmailLink(
            loggedErrorSentence(accountLog, "Verifying an e-mail link", std::current_exception()));
    }
    if (ownsWorking) {
        setWorking(false);
    }
}

void UserAccount::refuseEmailLink(const QString& sentence)
{
    setMessage(sentence);
    emit emailLinkRefused(sentence);
}

Task<void> UserAccount::verifyEmailLink(QString access, QHash<QString, QString> link)
{
    // The pending values are copied before the wait because another request may replace them
    // meanwhile. If the link was for address A and a request for B is recorded during the call,
    // the copy still says A while m_emailLinkEmail says B, so samePending is false and the link is
    // refused.
    const QString base = *m_emailLinkEndpoint;
    const QString apiKey = *m_emailLinkAPIKey;
    const QString expected = m_emailLinkEmail;
    const QString intent = m_emailLinkIntent;
    const QJsonObject user = co_await m_requests.user(base, apiKey, access);
    // The session must be the one that was asked for: a link for another address (a forwarded or forged
    // one, or one of an older request) is refused and nothing of it is kept.
    const auto address = AccountChecks::text(user, QStringLiteral("email"));
    const bool samePending = m_emailLinkEndpoint == base && m_emailLinkAPIKey == apiKey &&
                             m_emailLinkEmail == expected && m_emailLinkIntent == intent;
    // Both sides are normalized, so spellings that normalize alike count as one address. The
    // emptiness test keeps an unset address from matching a reply address that normalizes to
    // nothing.
    if (!address || expected.isEmpty() || !samePending ||
        AccountCrypto::normalizedEmail(*address) != AccountCrypto::normalizedEmail(expected)) {
        throw AppError::message(otherAddressSentence());
    }
    m_emailLinkAccess = access;
    m_emailLinkUser = user;
    const auto refresh = link.find(QStringLiteral("refresh_token"));
    // A link without a refresh token resets this field, so a token from an earlier link is not
    // paired with the new access token.
    m_emailLinkRefresh = refresh != link.end() ? std::optional<QString>(*refresh) : std::nullopt;
    // The access token belongs to this endpoint and key. They are kept apart from the pending
    // pair, which the next request overwrites.
    m_verifiedLinkEndpoint = base;
    m_verifiedLinkAPIKey = apiKey;
    if (intent == QLatin1String("reset")) {
        setPasswordResetNeedsRecoveryCode(true);
        setMessage(QStringLiteral(
            "Recovery link verified. Enter your saved recovery code and a new vault password."));
    } else {
        setEmailLinkNeedsVaultPassword(true);
        setMessage(QStringLiteral(
            "Email verified. Enter your Quorvel vault password to finish opening this encrypted library."));
    }
}

Task<void> UserAccount::finishEmailLink(QString endpoint, QString apiKey, QString email, QString password,
                                        std::shared_ptr<StoreGateway> store)
{
    Q_UNUSED(apiKey) // the link's own key is used: it is the one the link was requested with
    return guarded(
        "Signing in with an e-mail link",
        runFinishEmailLink(std::move(endpoint), std::move(email), std::move(password), std::move(store)),
        true);
}

// Needs a link that verifyEmailLink has accepted, since the stored access token and user are
// dereferenced. A throw, for instance for a password that cannot open the vault, skips
// clearEmailLink, so the same link can be tried again.
Task<void> UserAccount::runFinishEmailLink(QString endpoint, QString email, QString password,
                                           std::shared_ptr<StoreGateway> store)
{
    if (password.isEmpty()) {
        throw AppError::message(QStringLiteral("Enter your Quorvel vault password."));
    }
    const QString base = verifiedProject(endpoint);
    co_await connectAccountLibrary(base, m_verifiedLinkAPIKey, email, password, *m_emailLinkAccess,
                                   m_emailLinkRefresh, *m_emailLinkUser, std::move(store));
    clearEmailLink();
}

QString UserAccount::verifiedProject(const QString& endpoint) const
{
    if (AccountChecks::normalizedBase(endpoint) != m_verifiedLinkEndpoint) {
        throw AppError::message(QStringLiteral(
            "This email link was requested for another project. Request a new link for the project URL "
            "entered here."));
    }
    return m_verifiedLinkEndpoint;
}

// Once the verified endpoint is empty, verifiedProject refuses a non-empty project URL until
// another link has been verified. The preferences may be null, and then the in-memory values are
// the only ones to reset.
void UserAccount::clearEmailLink()
{
    m_emailLinkAccess = std::nullopt;
    m_emailLinkUser = std::nullopt;
    m_emailLinkEndpoint = std::nullopt;
    m_emailLinkAPIKey = std::nullopt;
    m_verifiedLinkEndpoint.clear();
    m_verifiedLinkAPIKey.clear();
    setEmailLinkEmail(QString());
    m_emailLinkIntent = AppPreferences::emailLinkIntent.fallback;
    setEmailLinkNeedsVaultPassword(false);
    setPasswordResetNeedsRecoveryCode(false);
    if (const std::shared_ptr<Preferences>& preferences = m_services.preferences) {
        preferences->remove(AppPreferences::emailLinkEndpoint);
        preferences->remove(AppPreferences::emailLinkAPIKey);
        preferences->remove(AppPreferences::emailLinkEmail);
        preferences->remove(AppPreferences::emailLinkIntent);
    }
}

} // namespace quorvel
