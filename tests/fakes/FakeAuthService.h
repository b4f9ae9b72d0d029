#pragma once

#include "fakes/FakeRelay.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <map>
#include <mutex>
#include <optional>

namespace quorvel {

// One account of the fake authentication service.
struct FakeAuthAccount {
    QString id; // a lower-case UUID
    QString email;
    QString password; // what the client sent as the password (a derived credential)
    bool confirmed = true;
    // The account envelope the project's account functions keep.
    std::optional<QString> envelope;
    std::optional<QString> salt;
    std::optional<QString> roomToken;
};

// A mail the service sent: the link is the program's callback URL as the user's browser is sent to it.
struct FakeMail {
    QString to;
    QString kind; // "signup", "magiclink" or "recovery"
    QString link;
};

// A hosted project: its authentication service ("/auth/v1/..."), its account functions
// ("/rest/v1/rpc/quorvel_account", "quorvel_rewrap", "quorvel_delete_account") and, from the relay model it
// inherits, the relay functions of the same project ("quorvel_room", "quorvel_put", "quorvel_events", ...).
// - Sign-up opens a session at once, or with setConfirmSignups(true) mails a confirmation link instead.
// - Every session has an access token and a refresh token; a refresh-token grant rotates the refresh
//   token (a used one is refused) and hands out a new access token.
// - E-mail links land in an outbox; their fragment carries the session as the service appends it.
// - Every call needs the project's publishable key in "apikey"; the user routes and account functions need
//   a valid access token as bearer.
// Faults, the request log and waits come from FakeHttpServer.
class FakeAuthService : public FakeRelay {
public:
    FakeAuthService();
    ~FakeAuthService() override;

    void setConfirmSignups(bool confirm);
    // The "expires_in" of new sessions; nothing leaves it out of the answer.
    void setExpiresIn(std::optional<double> seconds);

    // Adds an account as if it had signed up earlier; returns its id.
    QString addAccount(const QString& email, const QString& password, bool confirmed = true);
    std::optional<FakeAuthAccount> account(const QString& email) const;
    // Replaces an account's password at the service (as a change made elsewhere).
    void setPassword(const QString& email, const QString& password);
    // Opens a session for an account as a sign-in would; returns its access token.
    QString openSession(const QString& email);

    QList<FakeMail> outbox() const;
    // The last link mailed to that address, empty when none.
    QString lastLink(const QString& to) const;
    // Refresh-token grants answered so far (refused ones included).
    int refreshGrants() const;
    // The id of the account an access token belongs to (other fake services check bearers with it).
    std::optional<QString> accountOfAccessToken(const QString& token) const;

protected:
    FakeResponse handle(const FakeRequest& request) override;

private:
    struct Session {
        QString access;
        QString refresh;
    };

    FakeResponse token(const FakeRequest& request, const QJsonObject& body);
    FakeResponse passwordGrant(const QJsonObject& body);
    FakeResponse refreshGrant(const QJsonObject& body);
    FakeResponse signup(const FakeRequest& request, const QJsonObject& body);
    FakeResponse otp(const FakeRequest& request, const QJsonObject& body);
    FakeResponse recover(const FakeRequest& request, const QJsonObject& body);
    FakeResponse user(const FakeRequest& request, const QJsonObject& body);
    FakeResponse accountFunction(const QString& function, const FakeRequest& request,
                                 const QJsonObject& body);

    // The account behind the request's bearer token; nullptr when none.
    FakeAuthAccount* bearer(const FakeRequest& request);
    FakeAuthAccount* byEmail(const QString& email);
    Session newSession(const QString& accountId);
    QJsonObject sessionJson(const Session& session, const FakeAuthAccount& account) const;
    static QJsonObject userJson(const FakeAuthAccount& account);
    void mail(const FakeRequest& request, const FakeAuthAccount& account, const QString& kind);

    mutable std::mutex m_auth;
    std::map<QString, FakeAuthAccount> m_accounts; // by id
    std::map<QString, QString> m_accessTokens;     // token -> account id
    std::map<QString, QString> m_refreshTokens;    // unused token -> account id
    QList<FakeMail> m_outbox;
    bool m_confirmSignups = false;
    std::optional<double> m_expiresIn = 3600;
    int m_refreshGrants = 0;
};

} // namespace quorvel
