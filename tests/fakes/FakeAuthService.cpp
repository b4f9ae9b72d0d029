/*
 * Plays the account side of a backend for tests: sign-up, password and refresh grants, mailed
 * links, user changes and the functions that keep an account's envelope. Requests enter through
 * handle(), which passes the ones outside these paths to FakeRelay and answers the rest from
 * in-memory maps of accounts and tokens. Tests prepare and inspect the same maps through the
 * public methods. One mutex, m_auth, guards that state: public methods and handle() take it, while
 * the handlers and helpers below them expect it to be held already.
 */
#include "fakes/FakeAuthService.h"

#include <QJsonDocument>
#include <QUrl>
#include <QUuid>

namespace quorvel {

namespace {

const QString rpcPrefix = QStringLiteral("/rest/v1/rpc/");

// Malformed JSON and non-object bodies become an empty object, so their fields read as empty
// strings and fall into each handler's own checks. A sign-up with the body [] thus gets the 422
// for missing values.
QJsonObject bodyObject(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    return document.isObject() ? document.object() : QJsonObject();
}

// Auth errors carry the HTTP status as a number in "code" and the readable code in "error_code".
FakeResponse authError(int status, const QString& code, const QString& text)
{
    return FakeResponse::json(status, {{"code", status}, {"error_code", code}, {"msg", text}});
}

// Function errors differ from auth errors: "code" is a string, and "details" and "hint" are
// present as JSON null.
FakeResponse functionError(int status, const QString& code, const QString& text)
{
    return FakeResponse::json(
        status, {{"code", code}, {"details", QJsonValue()}, {"hint", QJsonValue()}, {"message", text}});
}

// The kind becomes a prefix, as in "access-" followed by a UUID, so the two sorts of token can't
// collide and are easy to tell apart in a failure message.
QString newToken(const char* kind)
{
    return QString::fromLatin1(kind) + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

FakeAuthService::FakeAuthService() = default;

FakeAuthService::~FakeAuthService()
{
    // Must happen here: by the time the base destructor runs, the maps and the mutex that handle()
    // uses are already gone.
    stop();
}

// Affects later sign-ups; accounts already stored keep their confirmed flag.
void FakeAuthService::setConfirmSignups(bool confirm)
{
    std::lock_guard lock(m_auth);
    m_confirmSignups = confirm;
}

// An empty value leaves "expires_in" out of session replies. It doesn't touch mailed links, which
// carry 3600, and no token stops working when the time runs out.
void FakeAuthService::setExpiresIn(std::optional<double> seconds)
{
    std::lock_guard lock(m_auth);
    m_expiresIn = seconds;
}

// Stores the account directly, with no mail and no session, and returns its new id.
QString FakeAuthService::addAccount(const QString& email, const QString& password, bool confirmed)
{
    std::lock_guard lock(m_auth);
    FakeAuthAccount account;
    account.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    account.email = email;
    account.password = password;
    account.confirmed = confirmed;
    m_accounts[account.id] = account;
    return account.id;
}

// Returns a copy, so the caller can read it without the lock but won't see later changes. The loop
// is repeated here because byEmail() hands out a mutable pointer and isn't const.
std::optional<FakeAuthAccount> FakeAuthService::account(const QString& email) const
{
    std::lock_guard lock(m_auth);
    for (const auto& [id, account] : m_accounts) {
        if (account.email == email) {
            return account;
        }
    }
    return std::nullopt;
}

// An unknown address is ignored, and sessions opened with the old password keep working.
void FakeAuthService::setPassword(const QString& email, const QString& password)
{
    std::lock_guard lock(m_auth);
    if (FakeAuthAccount* account = byEmail(email)) {
        account->password = password;
    }
}

// Skips the password and confirmation checks of a real sign-in. The result is the access token, or
// an empty string for an unknown address.
QString FakeAuthService::openSession(const QString& email)
{
    std::lock_guard lock(m_auth);
    FakeAuthAccount* account = byEmail(email);
    return account ? newSession(account->id).access : QString();
}

QList<FakeMail> FakeAuthService::outbox() const
{
    std::lock_guard lock(m_auth);
    return m_outbox;
}

QString FakeAuthService::lastLink(const QString& to) const
{
    std::lock_guard lock(m_auth);
    // Searches from the back, so the newest mail to the address wins; with no match the link is
    // empty.
    for (auto mail = m_outbox.crbegin(); mail != m_outbox.crend(); ++mail) {
        if (mail->to == to) {
            return mail->link;
        }
    }
    return {};
}

int FakeAuthService::refreshGrants() const
{
    std::lock_guard lock(m_auth);
    return m_refreshGrants;
}

FakeResponse FakeAuthService::handle(const FakeRequest& request)
{
    const bool auth = request.path.startsWith(QLatin1String("/auth/v1/"));
    const QString function =
        request.path.startsWith(rpcPrefix) ? request.path.mid(rpcPrefix.size()) : QString();
    // The names are listed one by one because the relay's functions share the same path prefix and
    // must fall through to it.
    const bool accountFunction = function == u"quorvel_account" || function == u"quorvel_rewrap" ||
                                 function == u"quorvel_delete_account";
    // Forwarded before the lock is taken, so relay calls don't wait for account requests.
    if (!auth && !accountFunction) {
        return FakeRelay::handle(request); // the relay functions of the same project
    }
    if (request.header("apikey") != defaultApiKey().toUtf8()) {
        return FakeResponse::json(401, {{"message", "Invalid API key"}});
    }
    const QJsonObject body = bodyObject(request.body);
    // Held until the reply is built, which keeps the account pointers from byEmail() and bearer()
    // valid throughout a handler.
    std::lock_guard lock(m_auth);
    if (accountFunction) {
        // The local flag of the same name hides the method, hence the explicit this.
        return this->accountFunction(function, request, body);
    }
    if (request.path == u"/auth/v1/token") {
        return token(request, body);
    }
    if (request.path == u"/auth/v1/signup") {
        return signup(request, body);
    }
    if (request.path == u"/auth/v1/otp") {
        return otp(request, body);
    }
    if (request.path == u"/auth/v1/recover") {
        return recover(request, body);
    }
    if (request.path == u"/auth/v1/user") {
        return user(request, body);
    }
    return authError(404, QStringLiteral("not_found"), QStringLiteral("Not found"));
}

FakeResponse FakeAuthService::token(const FakeRequest& request, const QJsonObject& body)
{
    // The grant type comes from the query string, while the credentials are in the body.
    const QString grant = request.query.queryItemValue(QStringLiteral("grant_type"));
    if (grant == u"password") {
        return passwordGrant(body);
    }
    if (grant == u"refresh_token") {
        return refreshGrant(body);
    }
    return authError(400, QStringLiteral("unsupported_grant_type"), QStringLiteral("Unsupported grant type"));
}

FakeResponse FakeAuthService::passwordGrant(const QJsonObject& body)
{
    FakeAuthAccount* account = byEmail(body.value(u"email").toString());
    // An unknown address and a wrong password get the same answer. Confirmation is checked
    // afterwards, so that error appears only with the right password.
    if (!account || account->password != body.value(u"password").toString()) {
        return authError(400, QStringLiteral("invalid_credentials"),
                         QStringLiteral("Invalid login credentials"));
    }
    if (!account->confirmed) {
        return authError(400, QStringLiteral("email_not_confirmed"), QStringLiteral("Email not confirmed"));
    }
    return FakeResponse::json(200, sessionJson(newSession(account->id), *account));
}

FakeResponse FakeAuthService::refreshGrant(const QJsonObject& body)
{
    // Counts attempts, including the ones refused below, so a test can see how often a client
    // tried.
    ++m_refreshGrants;
    const auto found = m_refreshTokens.find(body.value(u"refresh_token").toString());
    if (found == m_refreshTokens.end() || !m_accounts.count(found->second)) {
        return authError(400, QStringLiteral("refresh_token_not_found"),
                         QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
    }
    // Copied before the erase, which destroys the entry that holds it.
    const QString accountId = found->second;
    m_refreshTokens.erase(found); // rotation: every refresh token serves once
    return FakeResponse::json(200, sessionJson(newSession(accountId), m_accounts.at(accountId)));
}

FakeResponse FakeAuthService::signup(const FakeRequest& request, const QJsonObject& body)
{
    const QString email = body.value(u"email").toString();
    const QString password = body.value(u"password").toString();
    if (email.isEmpty() || password.isEmpty()) {
        return authError(422, QStringLiteral("validation_failed"),
                         QStringLiteral("Signup requires a valid password"));
    }
    if (byEmail(email)) {
        return authError(422, QStringLiteral("user_already_exists"),
                         QStringLiteral("User already registered"));
    }
    FakeAuthAccount account;
    account.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    account.email = email;
    account.password = password;
    account.confirmed = !m_confirmSignups;
    // Must be stored before mail(), which looks the account up by id and would otherwise create a
    // blank one.
    m_accounts[account.id] = account;
    if (m_confirmSignups) {
        mail(request, account, QStringLiteral("signup"));
        return FakeResponse::json(200, userJson(account)); // no session until the address is confirmed
    }
    return FakeResponse::json(200, sessionJson(newSession(account.id), account));
}

// Doesn't create accounts: an unknown address is refused, unlike in recover().
FakeResponse FakeAuthService::otp(const FakeRequest& request, const QJsonObject& body)
{
    FakeAuthAccount* account = byEmail(body.value(u"email").toString());
    if (!account) {
        return authError(422, QStringLiteral("otp_disabled"), QStringLiteral("Signups not allowed for otp"));
    }
    mail(request, *account, QStringLiteral("magiclink"));
    return FakeResponse::json(200, {});
}

FakeResponse FakeAuthService::recover(const FakeRequest& request, const QJsonObject& body)
{
    if (FakeAuthAccount* account = byEmail(body.value(u"email").toString())) {
        mail(request, *account, QStringLiteral("recovery"));
    }
    return FakeResponse::json(200, {}); // the same answer for unknown addresses
}

FakeResponse FakeAuthService::user(const FakeRequest& request, const QJsonObject& body)
{
    FakeAuthAccount* account = bearer(request);
    if (!account) {
        return authError(403, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT: token is malformed"));
    }
    // A PUT changes the password and leaves existing tokens valid; other methods just return the
    // user.
    if (request.method == u"PUT") {
        if (body.value(u"password").toString().isEmpty()) {
            return authError(422, QStringLiteral("weak_password"), QStringLiteral("Password is too weak"));
        }
        account->password = body.value(u"password").toString();
    }
    return FakeResponse::json(200, userJson(*account));
}

FakeResponse FakeAuthService::accountFunction(const QString& function, const FakeRequest& request,
                                              const QJsonObject& body)
{
    FakeAuthAccount* account = bearer(request);
    if (!account) {
        return functionError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT expired"));
    }
    if (function == u"quorvel_delete_account") {
        int removed = 0;
        // An account without a room token, or whose room isn't found, reports 0.
        if (account->roomToken) {
            if (const auto room = this->room(*account->roomToken)) {
                removed = int(room->records.size());
            }
        }
        // The id is copied because the account it belongs to is erased below. Both token maps are
        // cleared by it, so the deleted account's tokens are refused afterwards.
        const QString id = account->id;
        std::erase_if(m_accessTokens, [&](const auto& entry) { return entry.second == id; });
        std::erase_if(m_refreshTokens, [&](const auto& entry) { return entry.second == id; });
        m_accounts.erase(id);
        return FakeResponse::json(200, {{"recordsRemoved", removed}});
    }
    const QString envelope = body.value(u"p_envelope").toString();
    const QString salt = body.value(u"p_salt").toString();
    if (envelope.isEmpty() || salt.isEmpty()) {
        return functionError(400, QStringLiteral("22023"), QStringLiteral("envelope and salt are required"));
    }
    // The first envelope wins unless a rewrap replaces it. If one call stores envelope A, a later
    // quorvel_account call sending B gets A back, while quorvel_rewrap with B overwrites A
    // together with its salt and room token.
    if (function == u"quorvel_rewrap" || !account->envelope) {
        account->envelope = envelope;
        account->salt = salt;
        account->roomToken = body.value(u"p_token").toString();
    }
    if (function == u"quorvel_rewrap") {
        return FakeResponse::json(200, {});
    }
    // Both values are set by now, since the branch above writes envelope and salt together.
    return FakeResponse::json(200, {{"envelope", *account->envelope}, {"salt", *account->salt}});
}

// Takes the lock itself, so it is for callers outside the handlers, which use bearer() instead.
std::optional<QString> FakeAuthService::accountOfAccessToken(const QString& token) const
{
    std::lock_guard lock(m_auth);
    const auto found = m_accessTokens.find(token);
    if (found == m_accessTokens.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Resolves the header to a pointer into m_accounts, valid while the lock is held and the account
// isn't erased. Null stands for a missing header, an unknown token or a vanished account.
FakeAuthAccount* FakeAuthService::bearer(const FakeRequest& request)
{
    const QByteArray header = request.header("Authorization");
    if (!header.startsWith("Bearer ")) {
        return nullptr;
    }
    // Seven is the length of "Bearer " with its space: "Bearer access-1" is looked up as
    // "access-1".
    const auto found = m_accessTokens.find(QString::fromUtf8(header.mid(7)));
    if (found == m_accessTokens.end()) {
        return nullptr;
    }
    const auto account = m_accounts.find(found->second);
    return account == m_accounts.end() ? nullptr : &account->second;
}

FakeAuthAccount* FakeAuthService::byEmail(const QString& email)
{
    for (auto& [id, account] : m_accounts) {
        if (account.email == email) {
            return &account;
        }
    }
    return nullptr;
}

// Adds a session beside the existing ones; earlier tokens of the account stay in the maps.
FakeAuthService::Session FakeAuthService::newSession(const QString& accountId)
{
    Session session{newToken("access-"), newToken("refresh-")};
    m_accessTokens[session.access] = accountId;
    m_refreshTokens[session.refresh] = accountId;
    return session;
}

QJsonObject FakeAuthService::sessionJson(const Session& session, const FakeAuthAccount& account) const
{
    QJsonObject json{{"access_token", session.access},
                     {"token_type", "bearer"},
                     {"refresh_token", session.refresh},
                     {"user", userJson(account)}};
    if (m_expiresIn) {
        json.insert(QStringLiteral("expires_in"), *m_expiresIn);
    }
    return json;
}

QJsonObject FakeAuthService::userJson(const FakeAuthAccount& account)
{
    return {
        {"id", account.id}, {"aud", "authenticated"}, {"role", "authenticated"}, {"email", account.email}};
}

void FakeAuthService::mail(const FakeRequest& request, const FakeAuthAccount& account, const QString& kind)
{
    // The service verifies the mailed token and sends the browser on to the redirect with the session in
    // the fragment; the outbox keeps that final address.
    const Session session = newSession(account.id);
    // The redirect arrives percent-encoded and is decoded in full, so "%3A%2F%2F" becomes "://" in
    // the link. Without the parameter the link starts at the "#".
    QString link = request.query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded);
    link += QStringLiteral("#access_token=%1&expires_in=3600&refresh_token=%2&token_type=bearer&type=%3")
                .arg(session.access, session.refresh, kind);
    // The stored account counts as confirmed once the mail is written, as the link already stands
    // for the visited one. A recovery mail leaves the flag alone.
    if (kind == u"magiclink" || kind == u"signup") {
        m_accounts[account.id].confirmed = true;
    }
    m_outbox.append({account.email, kind, link});
}

} // namespace quorvel
