/*
 * Follows an email link from its request to a joined library, with the fake service mailing the
 * link. The order of calls matters: sendEmailLink records a pending address and project,
 * handleEmailLink takes the opened URL and asks the service whose token it carries, and
 * finishEmailLink then needs the vault password to open the library and join the store. The
 * pending part lies in the preferences and outlasts an account object. Outcomes are read from
 * message() and from the requests the service counted. A last test runs the callback parser alone.
 */
#include "AccountTestSupport.h"

#include "account/EmailLinkCallback.h"
#include "records/AccountCrypto.h"

#include <QJsonDocument>

namespace quorvel {
namespace {

const QString password = QStringLiteral("correct horse battery");
const QString ann = QStringLiteral("ann@example.com");
const QString verifiedSentence = QStringLiteral(
    "Email verified. Enter your Quorvel vault password to finish opening this encrypted library.");
const QString incomplete = QStringLiteral("That email link is incomplete or has expired. Request a new one.");

class UserAccountEmailLinkTest : public AccountTest {
protected:
    // An account of `email` whose password is `password`, without an envelope yet.
    void addAnn() { service.addAccount(ann, AccountCrypto::authenticationCredential(ann, password)); }

    // Gives an account with a link requested but not yet opened. The tests call addAnn() first, so
    // the service knows the address.
    std::unique_ptr<UserAccount> accountWithPendingLink()
    {
        auto account = makeAccount();
        run(account->sendEmailLink(projectBase(), key(), ann));
        // Confirms that the request was accepted, since callbacks are treated differently when no
        // link is pending.
        EXPECT_EQ(account->emailLinkEndpoint(), projectBase());
        return account;
    }
};

TEST_F(UserAccountEmailLinkTest, TheMailedLinkSignsANewDeviceInToTheSameLibraryAcrossARestart)
{
    // The first device signs up and so creates the library that the second one has to open. Its
    // pairing must exist because its key is compared at the end.
    AccountDevice first(service);
    auto firstAccount = makeAccount();
    run(firstAccount->authenticate(projectBase(), key(), ann, password, true, first.store.parts()));
    ASSERT_TRUE(first.store.parts().library().pairing());

    AccountDevice second(service);
    auto beforeRestart = makeAccount();
    // The spaces, the trailing slash and the capitals must all be normalised away: the message and
    // the request carry the plain address, and the later calls with projectBase() and `ann` match
    // what was stored.
    run(beforeRestart->sendEmailLink(QStringLiteral(" https://abcdefgh.quorvel.test/"), key(),
                                     QStringLiteral(" Ann@Example.COM ")));
    EXPECT_EQ(
        beforeRestart->message(),
        QStringLiteral("We sent a sign-in link to ann@example.com. Open it on this device, then enter your "
                       "Quorvel vault password once."));
    const QJsonObject sent =
        QJsonDocument::fromJson(service.requests(QStringLiteral("/auth/v1/otp"))[0].body).object();
    // The whole object is compared, so an extra field would fail too. "create_user" is false
    // because a sign-in link must not create an account for an unknown address.
    EXPECT_EQ(sent, (QJsonObject{{"email", ann}, {"create_user", false}}));

    // The pending link survives a restart; the link itself has to be opened again.
    auto account = makeAccount();
    EXPECT_EQ(account->emailLinkEmail(), ann);
    EXPECT_EQ(account->emailLinkIntent(), QStringLiteral("signin"));
    // Finishing before the link is opened does nothing: no message is set and the service is not
    // asked about any token.
    run(account->finishEmailLink(projectBase(), key(), ann, password, second.store.parts()));
    EXPECT_FALSE(account->message());
    EXPECT_EQ(service.callCount(QStringLiteral("/auth/v1/user")), 0);

    // This is the link mailed for the object from before the restart; the new object must accept
    // it on the strength of the stored pending data.
    const QString link = service.lastLink(ann);
    ASSERT_TRUE(link.startsWith(QLatin1String("quorvel://auth/callback#access_token=")));
    run(account->handleEmailLink(link));
    // Opening the link proves only the address. The account then stops working and waits for the
    // vault password, which the service's session cannot replace.
    EXPECT_EQ(account->message(), verifiedSentence);
    EXPECT_TRUE(account->emailLinkNeedsVaultPassword());
    EXPECT_FALSE(account->working());

    // A wrong vault password keeps the verified link for another try.
    run(account->finishEmailLink(projectBase(), key(), ann, QStringLiteral("wrong vault password"),
                                 second.store.parts()));
    EXPECT_EQ(
        account->message(),
        QStringLiteral("Your password could not unlock the saved vault. Join with your saved recovery code "
                       "first, then sign in again to recover it."));
    EXPECT_TRUE(account->hasVerifiedEmailLink());

    run(account->finishEmailLink(projectBase(), key(), ann, password, second.store.parts()));
    EXPECT_EQ(account->message(), QStringLiteral("Signed in. Your other devices can use this same account."));
    ASSERT_TRUE(second.store.parts().library().pairing());
    // Equal keys show that the second device joined the existing library and did not start one of
    // its own.
    EXPECT_EQ(second.store.parts().library().pairing()->key, first.store.parts().library().pairing()->key);
    const QString refresh = QUrlQuery(QUrl(link).fragment()).queryItemValue(QStringLiteral("refresh_token"));
    // The identity keeps the refresh token that came with the link, so it is the link's own
    // session that lives on.
    EXPECT_EQ(account->identity()->refreshToken, refresh);
    EXPECT_FALSE(account->hasVerifiedEmailLink());
    EXPECT_FALSE(account->emailLinkNeedsVaultPassword());
    EXPECT_TRUE(account->emailLinkEmail().isEmpty());
    // Looks into the file itself: the entries have to be gone from there, or the next start would
    // bring the finished link back as pending.
    EXPECT_FALSE(preferences()->contains(QStringLiteral("emailLinkEndpoint")));
    EXPECT_FALSE(preferences()->contains(QStringLiteral("emailLinkEmail")));
}

TEST_F(UserAccountEmailLinkTest, ALinkForAnotherAddressIsRefusedAndNothingOfItIsKept)
{
    addAnn();
    // The second account must really exist, so that its session is valid and the refusal comes
    // from comparing addresses, not from the service rejecting the token.
    service.addAccount(QStringLiteral("mallory@example.com"), QStringLiteral("whatever"));
    auto account = accountWithPendingLink();
    const QString forged = QStringLiteral("quorvel://auth/callback#access_token=%1&refresh_token=stolen")
                               .arg(service.openSession(QStringLiteral("mallory@example.com")));
    run(account->handleEmailLink(forged));
    EXPECT_EQ(account->message(),
              QStringLiteral("That email link was sent for a different email address. Request "
                             "a new link for the address you entered."));
    EXPECT_FALSE(account->hasVerifiedEmailLink());
    EXPECT_FALSE(account->emailLinkNeedsVaultPassword());
    EXPECT_FALSE(account->working());

    auto store = std::make_shared<FakeStoreGateway>();
    // Finishing with the right password must now have nothing to work with: no library is joined
    // and the account record is not even requested.
    run(account->finishEmailLink(projectBase(), key(), ann, password, store));
    EXPECT_TRUE(store->joined.isEmpty());
    EXPECT_EQ(service.callCount(QStringLiteral("/rest/v1/rpc/quorvel_account")), 0);
}

TEST_F(UserAccountEmailLinkTest, CallbacksThatCarryNoUsableSessionSetTheirSentenceOrAreIgnored)
{
    addAnn();
    {
        auto fresh = makeAccount();
        // With no link pending, the callback is answered locally and its token is not sent.
        run(fresh->handleEmailLink(QStringLiteral("quorvel://auth/callback#access_token=abc")));
        EXPECT_EQ(fresh->message(), QStringLiteral("Open Settings and choose Email link sign in first."));
        EXPECT_TRUE(service.requests().isEmpty());
    }
    auto account = accountWithPendingLink();
    // Decodes to "<b>Link</b>", two line breaks and "expired", followed by 200 times "x". The
    // breaks become one space, which makes 19 characters; 60 of the "x" bring it to 79 and the
    // ellipsis to 80. The tags stay as literal text.
    const QString longText = QStringLiteral("%3Cb%3ELink%3C%2Fb%3E%0A%0Aexpired") + QString(200, u'x');
    // A case without a message is a URL that must be ignored: the scheme and host are matched with
    // their case, and another scheme does not count. In the query, unlike the fragment, a "+"
    // stays a plus sign. An access token that is empty or lacks its "=" makes the link incomplete.
    const struct {
        QString url;
        std::optional<QString> message;
    } cases[] = {
        {QStringLiteral("QUORVEL://auth/callback#access_token=abc"), std::nullopt},
        {QStringLiteral("quorvel://Auth/callback#access_token=abc"), std::nullopt},
        {QStringLiteral("https://auth/callback#access_token=abc"), std::nullopt},
        {QStringLiteral("quorvel://auth/callback?error_description=Email%20link%20is%20invalid"),
         QStringLiteral(
             "That email link could not be used. The sign-in service said: Email link is invalid")},
        // The service writes its error into the fragment form-encoded: "+" is a space there, "%2B" a plus.
        {QStringLiteral("quorvel://auth/callback#error=access_denied&error_description=Email+link+is+invalid"
                        "+or+has+expired%2B"),
         QStringLiteral(
             "That email link could not be used. The sign-in service said: Email link is invalid or "
             "has expired+")},
        {QStringLiteral("quorvel://auth/callback?error_description=Email+link+is+invalid"),
         QStringLiteral(
             "That email link could not be used. The sign-in service said: Email+link+is+invalid")},
        {QStringLiteral("quorvel://auth/callback?error_description=") + longText,
         QStringLiteral("That email link could not be used. The sign-in service said: <b>Link</b> expired") +
             QString(60, u'x') + QStringLiteral("…")},
        {QStringLiteral("quorvel://auth/callback#access_token=&refresh_token=r"), incomplete},
        {QStringLiteral("quorvel://auth/callback#access_token"), incomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        // Sets a known message before each case, so that an ignored URL, which keeps it, can be
        // told from one that clears it. The refused callback also leaves the link pending, which
        // the later cases rely on.
        run(account->handleEmailLink(QStringLiteral("quorvel://auth/callback?error_description=reset")));
        run(account->handleEmailLink(QStringLiteral("quorvel://elsewhere"))); // ignored: keeps the text above
        const std::optional<QString> before = account->message();
        run(account->handleEmailLink(c.url));
        // value_or evaluates *before even when the case has its own message, so `before` must hold
        // a value; the callback above sees to that.
        EXPECT_EQ(account->message().value_or(QString()).toStdString(),
                  c.message.value_or(*before).toStdString());
    }
    // A token that would carry a line break into the request's headers is never sent.
    run(account->handleEmailLink(
        QStringLiteral("quorvel://auth/callback#access_token=abc%0D%0AX-Injected:%20yes")));
    // The sentence is the one a failed user lookup gives, although no lookup reached the service.
    EXPECT_EQ(account->message(), AuthRequests::defaultUserFailure());
    EXPECT_FALSE(account->hasVerifiedEmailLink());
    EXPECT_EQ(service.callCount(QStringLiteral("/auth/v1/user")), 0);
}

TEST_F(UserAccountEmailLinkTest, TheFragmentsTokenWinsOverTheQuerysAndALinkLeavesARunningFlowBusy)
{
    addAnn();
    auto account = accountWithPendingLink();
    // Takes the valid token out of the mailed link, to build a URL whose query and fragment
    // disagree.
    const QString token =
        QUrlQuery(QUrl(service.lastLink(ann)).fragment()).queryItemValue(QStringLiteral("access_token"));

    // Holds the reset's reply back for 400 ms, so that its flow is still running when the link is
    // opened.
    service.failNext(QStringLiteral("/auth/v1/recover"), FakeFault::delayed(std::chrono::milliseconds(400)));
    const TaskHandle running = spawn(account->sendPasswordReset(projectBase(), key(), ann));
    // Without this wait the link could be handled before the spawned reset has begun.
    spinUntil([&] { return account->working(); });
    run(account->handleEmailLink(QStringLiteral("quorvel://auth/callback?access_token=wrong#access_token=") +
                                 token));
    // value(0) yields an empty request when none was sent, so the comparison fails instead of
    // reading past the list.
    EXPECT_EQ(service.requests(QStringLiteral("/auth/v1/user")).value(0).header("Authorization"),
              "Bearer " + token.toUtf8());
    EXPECT_TRUE(account->emailLinkNeedsVaultPassword());
    EXPECT_TRUE(account->working()); // still the reset request's
    run(running.wait());
    EXPECT_FALSE(account->working());
    // The link opened in between does not turn the intent back to "signin".
    EXPECT_EQ(account->emailLinkIntent(), QStringLiteral("reset"));
}

TEST_F(UserAccountEmailLinkTest, FinishingUsesTheLinksProjectAndKeyAndRefusesAnotherProject)
{
    addAnn();
    auto account = accountWithPendingLink();
    run(account->handleEmailLink(service.lastLink(ann)));
    ASSERT_TRUE(account->hasVerifiedEmailLink());
    // From here on the list holds only what finishing sends.
    service.clearRequests();

    auto store = std::make_shared<FakeStoreGateway>();
    // The other project is refused before any request goes out, and the verified link is kept, so
    // the next attempt can still use it.
    run(account->finishEmailLink(QStringLiteral("https://zzzzzzzz.quorvel.test"), key(), ann, password,
                                 store));
    EXPECT_EQ(account->message(),
              QStringLiteral("This email link was requested for another project. Request a new "
                             "link for the project URL entered here."));
    EXPECT_TRUE(service.requests().isEmpty());
    EXPECT_TRUE(account->hasVerifiedEmailLink());

    // The added slash still names the same project. The typed key differs from the one the link
    // was requested with, and the link's key must win.
    run(account->finishEmailLink(projectBase() + u'/', QStringLiteral("sb_publishable_typed-later"), ann,
                                 password, store));
    ASSERT_EQ(account->message(), QStringLiteral("Signed in. Your other devices can use this same account."));
    for (const FakeRequest& request : service.requests()) {
        EXPECT_EQ(request.header("apikey"), key().toUtf8());
        EXPECT_EQ(request.header("X-Test-Host"), "abcdefgh.quorvel.test");
    }
    EXPECT_EQ(account->identity()->apiKey, key());
    // The store is joined with the link's key as well, not just the identity.
    EXPECT_EQ(store->joined.value(0).apiKey, key());
}

TEST(EmailLinkCallbackTest, PartsSplitAtAmpersandsAndDecodeWhereTheyCan)
{
    // Leading equals signs are skipped and the next one splits, so "==a=b=c" gives "a" the value
    // "b=c". A name without a value gets an empty one, a part of nothing but equals signs is
    // dropped, and the last of two equal names wins. "%2B" is decoded while a plain "+" stays, and
    // an invalid escape such as "%zz" is left as written.
    const struct {
        QString part;
        QHash<QString, QString> expected;
    } cases[] = {
        {QStringLiteral("a=1&&b=2"), {{"a", "1"}, {"b", "2"}}},
        {QStringLiteral("==a=b=c"), {{"a", "b=c"}}},
        {QStringLiteral("a&==="), {{"a", ""}}},
        {QStringLiteral("a=1&a=2"), {{"a", "2"}}},
        {QStringLiteral("n%20m=v%2Bw+x"), {{"n m", "v+w+x"}}},
        {QStringLiteral("bad=%zz"), {{"bad", "%zz"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EmailLinkCallback::parsePart(c.part), c.expected) << c.part.toStdString();
    }
}

} // namespace
} // namespace quorvel
