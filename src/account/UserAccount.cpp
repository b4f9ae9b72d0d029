/*
 * Holds the account's published state, its saved identity and the frame in which its flows run. A
 * flow passed to guarded() becomes the account's own task, and runGuarded() sets the busy flag,
 * awaits the flow and turns a failure into a message. The overloads taking the store's parts wrap
 * them in a gateway and call the main flows. The identity is read from and written to one secret
 * item, and coroutines that touch the account after such an await first check through a QPointer
 * that it still exists.
 */
#include "account/UserAccount.h"

#include "account/AccountLog.h"
#include "records/AppPreferences.h"
#include "runtime/RuntimeLog.h"

namespace quorvel {

namespace {

const QString accountItem = QStringLiteral("account");

} // namespace

UserAccount::UserAccount(Services services, Environment environment, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_environment(std::move(environment)),
      m_requests(m_environment.transport)
{
    // A project given in the environment wins; the preferences are then not consulted for it.
    if (m_environment.project) {
        m_project = *m_environment.project;
    } else {
        m_project = ProjectConfiguration::fromPreferences(m_services.preferences.get());
    }
    restoreEmailLink();
}

UserAccount::~UserAccount()
{
    if (m_transferRefresh) {
        m_transferRefresh->cancel();
    }
}

Task<void> UserAccount::restoreIdentity()
{
    const QPointer<UserAccount> self(this);
    // Taken before the read, because an empty m_identity alone cannot tell "never signed in" from
    // "signed in and out again meanwhile". If the number was 0 here and is 1 after the read, the
    // stored identity is dropped.
    const quint64 generation = m_accountGeneration;
    std::optional<AccountIdentity> stored;
    try {
        if (const auto text = co_await secrets().read(accountItem)) {
            stored = AccountIdentity::decode(*text);
        }
    } catch (const std::exception&) { // an unreadable secret store leaves the user signed out
        co_return;
    }
    // A sign-in, sign-out or deletion that ended meanwhile knows better than the item read before it.
    if (self && !self->m_identity && self->m_accountGeneration == generation) {
        self->setIdentity(std::move(stored));
    }
}

void UserAccount::restoreEmailLink()
{
    const Preferences* preferences = m_services.preferences.get();
    // An empty text counts as no pending link, so the endpoint and the key are either absent or
    // not empty.
    const auto pending = [&](const Preference<QString>& entry) -> std::optional<QString> {
        const QString text = readPreference(preferences, entry);
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    };
    m_emailLinkEndpoint = pending(AppPreferences::emailLinkEndpoint);
    m_emailLinkAPIKey = pending(AppPreferences::emailLinkAPIKey);
    // Assigned directly and not through the setter, so nothing is signalled while the account is
    // being constructed.
    m_emailLinkEmail = readPreference(preferences, AppPreferences::emailLinkEmail);
    // The value read here replaces the member's initial "signin".
    m_emailLinkIntent = readPreference(preferences, AppPreferences::emailLinkIntent);
}

SecureStorage UserAccount::secrets() const
{
    return SecureStorage(m_services.secretStore);
}

std::chrono::steady_clock::time_point UserAccount::now() const
{
    // Without a clock from the services the steady clock is used, which does not jump when the
    // system time is changed.
    return m_services.clock ? m_services.clock->steadyNow() : std::chrono::steady_clock::now();
}

Task<void> UserAccount::guarded(const char* action, Task<void> body, bool needsVerifiedLink)
{
    return owned(runGuarded(action, std::move(body), needsVerifiedLink));
}

Task<void> UserAccount::runGuarded(const char* action, Task<void> body, bool needsVerifiedLink)
{
    // The refusal comes before any state is touched, so the running flow keeps its flag and
    // message, and `body` is dropped without being awaited. Nothing is awaited between this test
    // and setWorking(true), so two flows on the main thread cannot both pass.
    if (m_working || (needsVerifiedLink && !hasVerifiedEmailLink())) {
        co_return;
    }
    setWorking(true);
    setMessage(std::nullopt);
    try {
        // The members are used after this await without a QPointer, because guarded() runs this
        // coroutine through owned(), which ends it with the account.
        co_await std::move(body);
    } catch (...) { // every failure of a flow ends as its sentence in `message`
        setMessage(loggedErrorSentence(accountLog, action, std::current_exception()));
    }
    // Comes after the message is set, so a slot on workingChanged() already finds the outcome in
    // message().
    setWorking(false);
}

Task<void> UserAccount::saveIdentity(AccountIdentity identity)
{
    const QPointer<UserAccount> self(this);
    // Saving comes first: if the write throws, the published identity stays as it was and never
    // runs ahead of the saved one.
    co_await secrets().write(accountItem, identity.encoded());
    if (self) {
        self->setIdentity(std::move(identity));
    }
}

Task<void> UserAccount::reloadSharedAccountToken()
{
    if (!m_identity) {
        co_return;
    }
    const QPointer<UserAccount> self(this);
    std::optional<AccountIdentity> stored;
    try {
        if (const auto text = co_await secrets().read(accountItem)) {
            stored = AccountIdentity::decode(*text);
        }
    } catch (const std::exception&) { // nothing readable: keep the signed-in identity as it is
        co_return;
    }
    // Checked again, since the account may have been destroyed or signed out during the read.
    if (!self || !self->m_identity) {
        co_return;
    }
    // The comparison uses the identity held now, not the one from before the read. A missing item,
    // another user's id, or the same id on another endpoint leaves it unchanged; a match replaces
    // the whole identity, not just its token.
    if (stored && stored->id == self->m_identity->id && stored->endpoint == self->m_identity->endpoint) {
        self->setIdentity(stored);
    }
}

// --- The flows on the library store itself ------------------------------------------------------------

Task<void> UserAccount::authenticate(QString endpoint, QString apiKey, QString email, QString password,
                                     bool signup, StoreParts& store)
{
    // The gateway as last argument selects the other overload, so this call does not come back
    // here.
    return authenticate(std::move(endpoint), std::move(apiKey), std::move(email), std::move(password), signup,
                        storeGateway(store));
}

Task<void> UserAccount::finishEmailLink(QString endpoint, QString apiKey, QString email, QString password,
                                        StoreParts& store)
{
    return finishEmailLink(std::move(endpoint), std::move(apiKey), std::move(email), std::move(password),
                           storeGateway(store));
}

Task<void> UserAccount::finishPasswordReset(QString endpoint, QString apiKey, QString email,
                                            QString newPassword, QString recoveryCode, StoreParts& store)
{
    return finishPasswordReset(std::move(endpoint), std::move(apiKey), std::move(email),
                               std::move(newPassword), std::move(recoveryCode), storeGateway(store));
}

Task<void> UserAccount::signOut(StoreParts& store)
{
    return signOut(storeGateway(store));
}

Task<void> UserAccount::deleteAccount(QString password, StoreParts& store)
{
    return deleteAccount(std::move(password), storeGateway(store));
}

// --- Published state ---------------------------------------------------------------------------------

void UserAccount::setIdentity(std::optional<AccountIdentity> identity)
{
    // Two empty optionals are equal, so restoring nothing while signed out emits no signal.
    if (m_identity != identity) {
        m_identity = std::move(identity);
        emit identityChanged();
    }
}

void UserAccount::setWorking(bool working)
{
    if (m_working != working) {
        m_working = working;
        emit workingChanged();
    }
}

void UserAccount::setMessage(std::optional<QString> message)
{
    // An equal text is silent, yet a flow that fails twice with the same sentence is still
    // noticed: runGuarded() clears the message first, so the second run signals once for the
    // clearing and once for the sentence.
    if (m_message != message) {
        m_message = std::move(message);
        emit messageChanged();
    }
}

void UserAccount::setEmailLinkNeedsVaultPassword(bool needs)
{
    if (m_emailLinkNeedsVaultPassword != needs) {
        m_emailLinkNeedsVaultPassword = needs;
        emit emailLinkNeedsVaultPasswordChanged();
    }
}

void UserAccount::setPasswordResetNeedsRecoveryCode(bool needs)
{
    if (m_passwordResetNeedsRecoveryCode != needs) {
        m_passwordResetNeedsRecoveryCode = needs;
        emit passwordResetNeedsRecoveryCodeChanged();
    }
}

void UserAccount::setEmailLinkEmail(QString email)
{
    // The old address is compared before the move, as `email` has no dependable content
    // afterwards.
    if (m_emailLinkEmail != email) {
        m_emailLinkEmail = std::move(email);
        emit emailLinkEmailChanged();
    }
}

} // namespace quorvel
