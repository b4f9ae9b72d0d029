/*
 * Checks how an account hands out access tokens for file transfers: it trades its saved refresh
 * token for an access token, caches that, and lets concurrent callers share one request. Each
 * grant also replaces the refresh token, which must be saved at once for the next grant or a
 * restart to work. SetUp signs up a user, and signing up leaves no transfer token cached, so the
 * first call in a test costs a grant. Tests tell reuse from renewal by counting grants or token
 * requests and by comparing tokens.
 */
#include "AccountTestSupport.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

const QString ann = QStringLiteral("ann@example.com");
const QString password = QStringLiteral("correct horse battery");
const QString tokenPath = QStringLiteral("/auth/v1/token");

class UserAccountTransferAccessTest : public AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        account = makeAccount();
        signUp(*account, ann, password, store);
        // The service assigns the id, so it can be read just after the sign-up. Calls for a
        // transfer token must name it.
        owner = account->identity()->id;
    }

    QString access(bool force = false) { return runUntilDone(account->fileTransferAccess(owner, force)); }
    // Delays the next token request by 300 ms, which leaves time to start, cancel or sign out
    // while it is in flight. Call it right before the request it is meant for.
    void slowRefresh() { service.failNext(tokenPath, FakeFault::delayed(300ms)); }

    std::shared_ptr<FakeStoreGateway> store = std::make_shared<FakeStoreGateway>();
    std::unique_ptr<UserAccount> account;
    QString owner;
};

TEST_F(UserAccountTransferAccessTest, ConcurrentCallersShareOneRefreshAndAForcedCallJoinsARunningOne)
{
    slowRefresh();
    QStringList tokens;
    // Everything is passed as a parameter because a coroutine copies its parameters into its own
    // frame, while captures stay in the lambda object. The list is passed by pointer and must
    // outlive the three tasks, which are waited for below.
    const auto ask = [](UserAccount* account, QString owner, bool force, QStringList* into) -> Task<void> {
        into->append(co_await account->fileTransferAccess(owner, force));
    };
    const TaskHandle one = spawn(ask(account.get(), owner, false, &tokens));
    const TaskHandle two = spawn(ask(account.get(), owner, false, &tokens));
    const TaskHandle forced = spawn(ask(account.get(), owner, true, &tokens));
    run(one.wait());
    run(two.wait());
    run(forced.wait());
    ASSERT_EQ(tokens.size(), 3);
    EXPECT_EQ(tokens.count(tokens[0]), 3);
    EXPECT_EQ(service.refreshGrants(), 1);

    // The token is reused while fresh; a forced call makes a new grant and replaces it.
    EXPECT_EQ(access(), tokens[0]);
    const QString replaced = access(true);
    EXPECT_NE(replaced, tokens[0]);
    EXPECT_EQ(access(), replaced);
    EXPECT_EQ(service.refreshGrants(), 2);
}

TEST_F(UserAccountTransferAccessTest, ACancelledCallerLeavesItsRefreshForTheNextCallerToJoin)
{
    slowRefresh();
    const auto ask = [](UserAccount* account, QString owner) -> Task<void> {
        co_await account->fileTransferAccess(owner, false);
    };
    const TaskHandle starter = spawn(ask(account.get(), owner));
    // Cancelling before the request has reached the service would test a refresh that never
    // started.
    spinUntil([this] { return service.callCount(tokenPath) == 1; });
    starter.cancel(); // e.g. the transfer that asked was cancelled; its grant is still in flight
    run(starter.wait());

    // The next caller joins that grant rather than sending a second one with the same refresh token.
    const QString token = access();
    EXPECT_EQ(service.callCount(tokenPath), 1);
    EXPECT_EQ(access(), token);
    access(true); // the refresh token that grant left behind serves the next one
    EXPECT_EQ(service.callCount(tokenPath), 2);
}

TEST_F(UserAccountTransferAccessTest, TheRotatedRefreshTokenIsSavedAndTheOldOneIsSpent)
{
    const QString before = account->identity()->refreshToken.value();
    access();
    const QString rotated = account->identity()->refreshToken.value();
    EXPECT_NE(rotated, before);
    // The rotated token must be in the secret store as well as in memory; the new account made
    // below reads it from there.
    EXPECT_EQ(AccountIdentity::decode(secrets->stored(QStringLiteral("account")).value()),
              account->identity());
    EXPECT_EQ(makeAccount()->identity()->refreshToken, rotated); // a restart keeps working
    access(true);                                                // the rotated token serves once more
    EXPECT_EQ(service.refreshGrants(), 2);
}

TEST_F(UserAccountTransferAccessTest, TheCacheLastsSixtySecondsLessThanTheServiceSays)
{
    // The cached time is the stated lifetime less 60 seconds, never below zero: 3600 gives 3540,
    // and 30 gives 0. With no lifetime stated, 3600 is assumed.
    const struct {
        std::optional<double> expiresIn;
        std::chrono::seconds cached;
    } cases[] = {{3600, 3540s}, {30, 0s}, {std::nullopt, 3540s}};
    for (const auto& c : cases) {
        service.setExpiresIn(c.expiresIn);
        // Forced, so that the row gets a token with its own lifetime and not the one still cached
        // from the row before.
        const QString token = access(true);
        const int grants = service.refreshGrants();
        if (c.cached > 0s) {
            // For 3540 seconds this stops at 3539, where the token is still reused. The one second
            // added below reaches the limit exactly, and there it counts as expired.
            clock->advance(c.cached - 1s);
            EXPECT_EQ(access(), token);
            EXPECT_EQ(service.refreshGrants(), grants);
        }
        clock->advance(1s);
        EXPECT_NE(access(), token);
        EXPECT_EQ(service.refreshGrants(), grants + 1);
    }
}

TEST_F(UserAccountTransferAccessTest, TokensGoOnlyToTheSignedInOwnerOnTheBuiltInProject)
{
    // Puts a token in the cache first, so the refusal below shows that a cached token is not given
    // to another owner either.
    access();
    EXPECT_EQ(failureOf(account->fileTransferAccess(QStringLiteral("someone else"), false)),
              QStringLiteral("Sign in to your Quorvel account to transfer files"));
    // The saved identity belongs to projectBase(), so with another built-in project even the right
    // owner is refused.
    project.endpoint = QStringLiteral("https://builtin.quorvel.test");
    EXPECT_EQ(failureOf(makeAccount()->fileTransferAccess(owner, false)),
              QStringLiteral("Sign in to your Quorvel account to transfer files"));
    EXPECT_EQ(service.refreshGrants(), 1);

    // An identity saved without a refresh token.
    AccountIdentity bare = *account->identity();
    bare.refreshToken = std::nullopt;
    secrets->store(QStringLiteral("account"), bare.encoded());
    // With the built-in project matching again, the missing refresh token is the one reason left
    // to refuse.
    project.endpoint = projectBase();
    EXPECT_EQ(failureOf(makeAccount()->fileTransferAccess(owner, false)),
              QStringLiteral("Sign out and sign in once to enable file transfers"));
}

TEST_F(UserAccountTransferAccessTest, SigningOutDropsTheCachedTokenAndCancelsARunningRefresh)
{
    const QString cached = access();
    slowRefresh();
    const auto failure = std::make_shared<QString>();
    const auto ask = [](UserAccount* account, QString owner, std::shared_ptr<QString> failure) -> Task<void> {
        try {
            // Forced, because the token cached above would otherwise be returned and no refresh
            // would be running when the sign-out comes.
            co_await account->fileTransferAccess(owner, true);
        } catch (const std::exception& error) {
            *failure = errorSentence(error);
        }
    };
    const TaskHandle running = spawn(ask(account.get(), owner, failure));
    spinUntil([this] { return service.callCount(tokenPath) == 2; }); // the first grant, then this one
    // Signs out while the grant is in flight. The waiting caller must get an error, not a token
    // for an account that is no longer signed in.
    run(account->signOut(store));
    run(running.wait());
    EXPECT_EQ(*failure, QStringLiteral("The signed-in account changed"));

    // Signing in again as the same user does not get the old token back.
    run(account->authenticate(projectBase(), key(), ann, password, false, store));
    EXPECT_NE(access(), cached);
}

} // namespace
} // namespace quorvel
