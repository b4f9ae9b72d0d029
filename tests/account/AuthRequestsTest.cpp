/*
 * Sends account requests through AuthRequests to the fake service and compares the sentence a user
 * would see for each kind of reply. The fixture scripts the next replies with failNext, runs a
 * call, then reads back the requests the service recorded. Outcomes pass through failureOf, which
 * turns a thrown error into its sentence and a success into an empty string, so one table column
 * can hold both. The last test turns to UserAccount and starts it over differing secret stores and
 * preferences.
 */
#include "AccountTestSupport.h"

#include "platform/Base64.h"

namespace quorvel {
namespace {

const QString route = QStringLiteral("/auth/v1/token");

class AuthRequestsTest : public AccountTest {
protected:
    // The returned object is a temporary that lives to the end of the full expression, so the task
    // it makes has to be run inside that same expression, as the tests here do.
    AuthRequests requests() { return AuthRequests(transportTo(service, *manager)); }

    // Scripts the same reply on both routes, since call() is tested on `route` while user() asks
    // /auth/v1/user. `times` counts for each route separately.
    void answerNext(int status, const QByteArray& body, int times = 1)
    {
        service.failNext(route, FakeFault::status(status, body), times);
        service.failNext(QStringLiteral("/auth/v1/user"), FakeFault::status(status, body), times);
    }
};

TEST_F(AuthRequestsTest, RepliesBecomeObjectsAndRefusalsTheServicesFirstText)
{
    const QString callDefault = AuthRequests::defaultCallFailure();
    const QString userDefault = AuthRequests::defaultUserFailure();
    // A 200 is a success even when its body is empty or an array. For refusals "msg" wins over
    // "message", and a "msg" that is not a string gives the default sentence instead of falling
    // through to "message". A 302 counts as a refusal too. The long text is cut to 159 characters
    // plus the ellipsis, 160 in all, with its line break turned into a space and the direction
    // marks dropped.
    const struct {
        int status;
        QByteArray body;
        QString callFailure; // empty: success with an empty object
        QString userFailure;
    } cases[] = {
        {200, "", {}, {}},
        {200, "[1, 2]", {}, {}},
        {400, R"({"error_description": "Link expired"})", QStringLiteral("Link expired"),
         QStringLiteral("Link expired")},
        {422, R"({"message": "second", "msg": "first"})", QStringLiteral("first"), QStringLiteral("first")},
        {400, R"({"msg": 7, "message": "not this"})", callDefault, userDefault},
        {502, "<html>Bad gateway</html>", callDefault, userDefault},
        {302, "", callDefault, userDefault},
        // Shown whole, a long text with line breaks and a right-to-left override would pass for ours.
        {400,
         R"({"msg": "Your account is locked.\n\u202Emoc.live\u202C call now )" + QByteArray(100000, 'z') +
             R"("})",
         QStringLiteral("Your account is locked. moc.live call now ").leftJustified(159, u'z') +
             QStringLiteral("…"),
         QStringLiteral("Your account is locked. moc.live call now ").leftJustified(159, u'z') +
             QStringLiteral("…")},
    };
    // Each round uses up both scripted replies, one through call() and one through user(), so none
    // is left over to answer the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        answerNext(c.status, c.body);
        // This local hides the fixture's key() inside the loop, so the calls below pass the
        // variable.
        const QString key = FakeRelay::defaultApiKey();
        EXPECT_EQ(failureOf(requests().call(projectBase(), key, route, {}, std::nullopt, "POST")),
                  c.callFailure);
        EXPECT_EQ(failureOf(requests().user(projectBase(), key, QStringLiteral("t"))), c.userFailure);
    }
    // Here the returned object itself is compared, which failureOf would discard: the fake's own
    // reply to a mail request has to come back as an empty object.
    service.addAccount(QStringLiteral("a@b.c"), QStringLiteral("x"));
    EXPECT_EQ(runUntilDone(requests().call(projectBase(), key(), QStringLiteral("/auth/v1/otp"),
                                           {{"email", "a@b.c"}}, std::nullopt, "POST")),
              QJsonObject());
    // The space makes the host invalid. Only the presence of some sentence is checked, not its
    // wording.
    EXPECT_FALSE(failureOf(requests().call(QStringLiteral("https://exa mple.quorvel.test"), key(), route, {},
                                           std::nullopt, "POST"))
                     .isEmpty());
}

TEST_F(AuthRequestsTest, WithoutATransportOrAfterItsManagerWentNothingIsSentAndEachCallIsRefused)
{
    // The transport is made while its manager lives and is used after the manager is destroyed, so
    // it must notice the loss rather than use a dangling pointer.
    std::unique_ptr<QNetworkAccessManager> gone = makeNetworkManager();
    const AuthTransport overGone = AuthRequests::over(*gone);
    gone.reset();
    // The first has no transport at all, the second one whose manager is gone; both must end in
    // the same sentence.
    for (const AuthRequests& absent : {AuthRequests(), AuthRequests(overGone)}) {
        EXPECT_EQ(failureOf(absent.call(projectBase(), key(), route, {}, std::nullopt, "POST")),
                  AuthRequests::defaultCallFailure());
    }
    EXPECT_EQ(failureOf(AuthRequests().user(projectBase(), key(), QStringLiteral("t"))),
              AuthRequests::defaultUserFailure());
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(AuthRequestsTest, HeadersCarryTheKeyAndTheBearerOnlyWhenGiven)
{
    // Two replies on the route serve the two calls below. The user route gets two as well, of
    // which one is used.
    answerNext(200, "{}", 2);
    runUntilDone(requests().call(projectBase(), key(), route, {}, std::nullopt, "POST"));
    // An optional that holds a null string still counts as a given bearer, unlike std::nullopt
    // above, so the header is sent with nothing after "Bearer".
    runUntilDone(requests().call(projectBase(), key(), route, {}, QString(), "PUT"));
    runUntilDone(requests().user(projectBase(), key(), QStringLiteral("abc")));
    const QList<FakeRequest> sent = service.requests();
    // Stops the test here on a wrong count, because the lines below index the list directly.
    ASSERT_EQ(sent.size(), 3);
    EXPECT_FALSE(sent[0].hasHeader("Authorization"));
    EXPECT_EQ(sent[0].header("apikey"), key().toUtf8());
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].body, "{}");
    EXPECT_EQ(sent[1].method, QStringLiteral("PUT"));
    EXPECT_EQ(sent[1].header("Authorization").trimmed(), "Bearer"); // the server trims the trailing space
    EXPECT_EQ(sent[2].method, QStringLiteral("GET"));
    EXPECT_EQ(sent[2].header("Authorization"), "Bearer abc");
    EXPECT_FALSE(sent[2].hasHeader("Content-Type"));
}

TEST_F(AuthRequestsTest, ALineBreakInATokenOrKeyIsRefusedBeforeAnythingIsSent)
{
    // Put into a header, the CR LF would end it and start a second one. The key below is tried
    // with a bare LF.
    const QString injected = QStringLiteral("abc\r\nX-Injected: yes");
    EXPECT_EQ(failureOf(requests().user(projectBase(), key(), injected)), AuthRequests::defaultUserFailure());
    EXPECT_EQ(failureOf(requests().call(projectBase(), key(), route, {}, injected, "POST")),
              AuthRequests::defaultCallFailure());
    EXPECT_EQ(failureOf(requests().call(projectBase(), key() + QStringLiteral("\nX-Injected: yes"), route, {},
                                        std::nullopt, "POST")),
              AuthRequests::defaultCallFailure());
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(AuthRequestsTest, StartUpRestoresTheIdentityOrStaysSignedOutLeavingTheItemAsItWas)
{
    // The last field, the refresh token, is left out on purpose: an identity without it must still
    // be restored.
    const AccountIdentity identity{QStringLiteral("ann@example.com"), QStringLiteral("id-1"), projectBase(),
                                   key(), std::nullopt};
    // Removing one field from otherwise valid JSON makes sure that the case fails for the missing
    // key and not for its encoding.
    QJsonObject withoutKey = toJson(identity);
    withoutKey.remove(QStringLiteral("apiKey"));
    const struct {
        const char* name;
        std::optional<QString> item;
        std::optional<AccountIdentity> expected;
    } cases[] = {
        {"no item", std::nullopt, std::nullopt},
        {"emptied item", QString(), std::nullopt},
        {"not base64", QStringLiteral("not base64!"), std::nullopt},
        {"identity without a key", encodeBase64(encodeJson(withoutKey)), std::nullopt},
        {"identity without a refresh token", identity.encoded(), identity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<MemorySecretStore>();
        if (c.item) {
            store->store(QStringLiteral("account"), *c.item);
        }
        // makeAccount() hands `secrets` to the account, so it has to be replaced first. The local
        // `store` is kept to inspect the same item afterwards.
        secrets = store;
        auto account = makeAccount();
        EXPECT_EQ(account->identity(), c.expected);
        // An item that cannot be read as an identity is neither erased nor rewritten by the start.
        EXPECT_EQ(store->stored(QStringLiteral("account")), c.item);
        EXPECT_FALSE(account->working());
        EXPECT_FALSE(account->message());
    }
    // `secrets` is still the store of the last case, which holds a valid identity, so only the
    // failing read can explain a signed-out account.
    secrets->setReadFailure(5);
    EXPECT_FALSE(makeAccount()->identity());
    secrets->setReadFailure(std::nullopt);
    secrets->setTimeout(std::chrono::milliseconds(0)); // a keyring that never answers: signed out, not stuck
    secrets->hold(MemorySecretStore::Calls::reads);
    EXPECT_FALSE(makeAccount()->identity());
    // Reads must work again for the accounts made below.
    secrets->release();
    secrets->setTimeout(SecretStore::defaultTimeout);

    EXPECT_TRUE(makeAccount()->emailLinkEmail().isEmpty());
    EXPECT_EQ(makeAccount()->emailLinkIntent(), QStringLiteral("signin"));
    // The temporary QSettings is destroyed at the end of this statement, which writes the value to
    // the file before the next account reads it.
    preferences()->setValue(QStringLiteral("emailLinkIntent"), QStringLiteral("reset"));
    const auto restarted = makeAccount();
    EXPECT_EQ(restarted->emailLinkIntent(), QStringLiteral("reset"));
    // A stored intent alone does not amount to a pending link.
    EXPECT_FALSE(restarted->emailLinkEndpoint());
    EXPECT_FALSE(restarted->passwordResetNeedsRecoveryCode());
    EXPECT_FALSE(restarted->emailLinkNeedsVaultPassword());
}

} // namespace
} // namespace quorvel
