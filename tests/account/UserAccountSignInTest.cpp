/*
 * Runs sign-up and sign-in against a fake service and checks what ends up in three places: the
 * service's account record, the device's library and the saved identity. A first device deposits
 * its pairing in an envelope sealed under the password, and later devices open that envelope to
 * join the same library. When the password changes elsewhere, a device that already holds the
 * library has to seal a new envelope before others can join. The remaining tests cover refusals, a
 * sign-up awaiting confirmation and two flows started at once.
 */
#include "AccountTestSupport.h"

#include "records/AccountCrypto.h"
#include "records/Clip.h"

#include <QJsonDocument>

namespace quorvel {
namespace {

const QString annPassword = QStringLiteral("correct horse battery");
const QString signedIn = QStringLiteral("Signed in. Your other devices can use this same account.");

// A body that is not a JSON object gives an empty object, so a field looked up in it reads as an
// empty string and the comparison fails without a crash.
QJsonObject bodyOf(const FakeRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

bool holdsText(const Library& library, const QString& text)
{
    for (const Clip& clip : library.clips()) {
        if (clip.text == text) {
            return true;
        }
    }
    return false;
}

using UserAccountSignInTest = AccountTest;

TEST_F(UserAccountSignInTest, FirstDeviceDepositsAFreshPairingAndASecondDeviceJoinsAndSyncsWithIt)
{
    AccountDevice first(service);
    auto account = makeAccount();
    // The URL has spaces, a slash and a newline around it and the address has capitals and
    // padding; the checks below expect the clean form of both.
    run(account->authenticate(QStringLiteral("  https://abcdefgh.quorvel.test/ \n"), key(),
                              QStringLiteral(" Ann@Example.COM "), annPassword, true, first.store.parts()));
    ASSERT_EQ(account->message(), signedIn);
    EXPECT_FALSE(account->working());

    // The sign-up went to the typed project with the normalised address and a derived credential.
    const FakeRequest signup = service.requests(QStringLiteral("/auth/v1/signup")).value(0);
    EXPECT_EQ(signup.header("X-Test-Host"), "abcdefgh.quorvel.test");
    EXPECT_TRUE(signup.target.endsWith(QLatin1String("?redirect_to=quorvel%3A%2F%2Fauth%2Fcallback")));
    EXPECT_EQ(bodyOf(signup).value(u"email").toString(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(bodyOf(signup).value(u"password").toString(),
              AccountCrypto::authenticationCredential(QStringLiteral("ann@example.com"), annPassword));

    const auto pairing = first.store.parts().library().pairing();
    ASSERT_TRUE(pairing);
    EXPECT_EQ(pairing->endpoint, projectBase());
    EXPECT_EQ(pairing->apiKey, key());
    const auto stored = service.account(QStringLiteral("ann@example.com"));
    ASSERT_TRUE(stored && stored->envelope);
    EXPECT_EQ(stored->roomToken, pairing->token);
    // The refresh token is copied from the identity under test, so the comparison proves nothing
    // about that field. The two checks after it fill the gap: the token must be present, and the
    // identity decoded from the secret store must carry the same one.
    const AccountIdentity expected{QStringLiteral("ann@example.com"), stored->id, projectBase(), key(),
                                   account->identity()->refreshToken};
    EXPECT_EQ(account->identity(), expected);
    EXPECT_TRUE(expected.refreshToken);
    EXPECT_EQ(AccountIdentity::decode(secrets->stored(QStringLiteral("account")).value()), expected);

    first.waitUntilIdle();
    ASSERT_TRUE(
        runUntilDone(writeRecord(first.store.parts(), Clip::make(QStringLiteral("shared through the account"),
                                                                 QStringLiteral("Tests")))));
    first.waitUntilIdle();
    // Pushes the clip before the second device exists, so that device can get it from the service
    // alone. On failure the library's last sync error is printed with the assertion.
    ASSERT_TRUE(runUntilDone(first.store.parts().sync().sync(false), std::chrono::seconds(60)))
        << first.store.parts().library().lastSyncError().value_or(QString()).toStdString();

    AccountDevice second(service);
    auto secondAccount = makeAccount();
    run(secondAccount->authenticate(projectBase(), key(), QStringLiteral("ann@example.com"), annPassword,
                                    false, second.store.parts()));
    ASSERT_EQ(secondAccount->message(), signedIn);
    ASSERT_TRUE(second.store.parts().library().pairing());
    EXPECT_EQ(second.store.parts().library().pairing()->token, pairing->token);
    EXPECT_EQ(second.store.parts().library().pairing()->key, pairing->key);
    // The envelope opened with the typed password, so there was no reason to seal it again.
    EXPECT_EQ(service.callCount(QStringLiteral("/rest/v1/rpc/quorvel_rewrap")), 0);

    second.waitUntilIdle();
    ASSERT_TRUE(runUntilDone(second.store.parts().sync().sync(false), std::chrono::seconds(60)));
    // Equal tokens and keys alone would not show that the joined library works; reading the first
    // device's text on the second one does.
    EXPECT_TRUE(holdsText(second.store.parts().library(), QStringLiteral("shared through the account")));
}

TEST_F(UserAccountSignInTest, APasswordChangedElsewhereOpensNothingNewButIsRewrappedByTheDeviceWithTheLibrary)
{
    const QString email = QStringLiteral("ann@example.com");
    const QString changed = QStringLiteral("a newer passphrase");
    AccountDevice holder(service);
    auto holderAccount = makeAccount();
    run(holderAccount->authenticate(projectBase(), key(), email, annPassword, true, holder.store.parts()));
    ASSERT_EQ(holderAccount->message(), signedIn);
    const QString envelope = service.account(email)->envelope.value();
    // Changes the password at the service alone. The envelope stays sealed under the first one,
    // which is the state a change made elsewhere leaves behind.
    service.setPassword(email, AccountCrypto::authenticationCredential(email, changed));

    // A new device: the service takes the new password, the envelope does not open, nothing is rewritten.
    AccountDevice newcomer(service);
    auto newcomerAccount = makeAccount();
    const auto before = newcomerAccount->identity(); // the devices of these tests share one secret store
    run(newcomerAccount->authenticate(projectBase(), key(), email, changed, false, newcomer.store.parts()));
    EXPECT_EQ(
        newcomerAccount->message(),
        QStringLiteral("Your password could not unlock the saved vault. Join with your saved recovery code "
                       "first, then sign in again to recover it."));
    // The newcomer loaded the holder's identity from the shared store, so a failed sign-in is
    // expected to leave that value in place, not an empty one.
    EXPECT_EQ(newcomerAccount->identity(), before);
    EXPECT_FALSE(newcomer.store.parts().library().pairing());
    EXPECT_EQ(service.account(email)->envelope, envelope);
    EXPECT_EQ(service.callCount(QStringLiteral("/rest/v1/rpc/quorvel_rewrap")), 0);

    // The device that holds the library seals it under the new password in place of the old envelope.
    holder.waitUntilIdle();
    // The envelope does not open for this device either, but it has the pairing locally and can
    // seal that under the new password.
    run(holderAccount->authenticate(projectBase(), key(), email, changed, false, holder.store.parts()));
    EXPECT_EQ(holderAccount->message(), signedIn);
    const auto rewraps = service.requests(QStringLiteral("/rest/v1/rpc/quorvel_rewrap"));
    // The count covers the whole test, including the newcomer's failed attempt. The size is
    // asserted because the next line indexes the list.
    ASSERT_EQ(rewraps.size(), 1);
    EXPECT_EQ(bodyOf(rewraps[0]).value(u"p_token").toString(),
              holder.store.parts().library().pairing()->token);
    EXPECT_NE(service.account(email)->envelope, envelope);

    // The same account object and password that failed before now succeed, with no recovery code,
    // because the envelope was replaced in between.
    run(newcomerAccount->authenticate(projectBase(), key(), email, changed, false, newcomer.store.parts()));
    EXPECT_EQ(newcomerAccount->message(), signedIn);
    ASSERT_TRUE(newcomer.store.parts().library().pairing());
    EXPECT_EQ(newcomer.store.parts().library().pairing()->key, holder.store.parts().library().pairing()->key);
}

TEST_F(UserAccountSignInTest, EachRefusalEndsTheFlowWithItsSentence)
{
    const QString email = QStringLiteral("bob@example.com");
    service.addAccount(email, AccountCrypto::authenticationCredential(email, annPassword));
    const QString unlock = QStringLiteral("/rest/v1/rpc/quorvel_account");
    const QString token = QStringLiteral("/auth/v1/token");
    // One row of the table. An empty prepare means that the refusal follows from the typed values
    // or the service's normal answer; otherwise it sets up the store or a faked reply before the
    // attempt.
    struct Case {
        const char* name;
        QString endpoint;
        QString apiKey;
        QString password;
        bool signup;
        std::function<void(FakeStoreGateway&)> prepare;
        QString expected;
    };
    // Makes the next request to a path succeed with status 200 and the given body, so these rows
    // test how a reply is read and not how an HTTP error is handled. The reply is captured by
    // value because the handler runs after this lambda has returned.
    const auto answer = [this](const QString& path, QJsonObject reply) {
        service.failNext(
            path, FakeFault::custom([reply](const FakeRequest&) { return FakeResponse::json(200, reply); }));
    };
    // Has an access token and a user, so the malformed id is what gets this reply refused.
    const QJsonObject badUser{{"access_token", "a"}, {"user", QJsonObject{{"id", "not-a-uuid"}}}};
    const std::vector<Case> cases = {
        {"outside the hosted domain", QStringLiteral("https://abcdefgh.example.com"), key(), annPassword,
         false, nullptr, QStringLiteral("Enter your Supabase project URL (https://….quorvel.test).")},
        {"plain HTTP", QStringLiteral("http://abcdefgh.quorvel.test"), key(), annPassword, false, nullptr,
         QStringLiteral("Use an HTTPS relay URL and a valid pairing code.")},
        {"no publishable key", projectBase(), QString(), annPassword, false, nullptr,
         QStringLiteral("Use a Supabase publishable key, never a secret or service-role key.")},
        {"short sign-up password", projectBase(), key(), QStringLiteral("123456789"), true, nullptr,
         QStringLiteral("Enter your email and a password of at least 10 characters.")},
        {"wrong password", projectBase(), key(), QStringLiteral("not the password"), false, nullptr,
         QStringLiteral("Invalid login credentials")},
        {"sign-in without a session", projectBase(), key(), annPassword, false,
         [&](FakeStoreGateway&) { answer(token, {}); }, QStringLiteral("Invalid sign-in response")},
        {"user id that is no UUID", projectBase(), key(), annPassword, false,
         [&](FakeStoreGateway&) { answer(token, badUser); }, QStringLiteral("Invalid sign-in response")},
        {"device on a self-hosted relay", projectBase(), key(), annPassword, false,
         [](FakeStoreGateway& store) {
             // The device already holds a pairing for another endpoint, one without an API key.
             // Signing in must not replace it.
             store.heldPairing = Pairing{QStringLiteral("https://relay.example.test"),
                                         VaultCrypto::randomKey(), VaultCrypto::randomKey(), std::nullopt};
         },
         QStringLiteral("This device uses another vault. Sync your pending changes, then sign out before "
                        "switching.")},
        {"account functions missing", projectBase(), key(), annPassword, false,
         [&](FakeStoreGateway&) {
             // A reply with just this one field is taken to mean that the account functions are
             // not set up, hence the sentence about running the script.
             answer(unlock, {{"envelope", "x"}});
         },
         QStringLiteral("Run supabase/accounts.sql in your project before signing in.")},
        {"store refuses with its reason", projectBase(), key(), annPassword, false,
         [](FakeStoreGateway& store) { store.joinError = QStringLiteral("This device is already paired."); },
         QStringLiteral("This device is already paired.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<FakeStoreGateway>();
        if (c.prepare) {
            c.prepare(*store);
        }
        // Keeps the requests of earlier rows out of the check for an empty list below.
        service.clearRequests();
        auto account = makeAccount();
        run(account->authenticate(c.endpoint, c.apiKey, email, c.password, c.signup, store));
        EXPECT_EQ(account->message(), c.expected);
        EXPECT_FALSE(account->working());
        EXPECT_FALSE(account->identity());
        // The secret store outlives the row, so an identity saved by a refused attempt would also
        // be loaded by the next row's account.
        EXPECT_EQ(secrets->stored(QStringLiteral("account")), std::nullopt);
        // Picks out the first four rows: two by "Use ", one by "Enter your Supabase" and the short
        // password by its signup flag. A new row whose sentence starts in one of these ways is
        // held to the same rule, so it must be refused before any request too.
        if (c.signup || c.expected.startsWith(QLatin1String("Enter your Supabase")) ||
            c.expected.startsWith(QLatin1String("Use "))) {
            EXPECT_TRUE(service.requests().isEmpty()); // refused before any request
            EXPECT_TRUE(account->emailLinkEmail().isEmpty());
        }
        // The conflict has to be noticed before the envelope is asked for. Wrapping one side in
        // std::string compares the text and not two pointers.
        if (c.name == std::string("device on a self-hosted relay")) {
            EXPECT_EQ(service.callCount(unlock), 0);
        }
        // Removes a faked reply that the row did not use, which would otherwise answer a request
        // of the next row.
        service.clearFaults();
    }
}

TEST_F(UserAccountSignInTest, ASignUpAwaitingConfirmationRemembersTheLinkAndAsksToConfirm)
{
    // The service now accepts a sign-up without opening a session, so there is no identity to save
    // and no library to join yet.
    service.setConfirmSignups(true);
    auto store = std::make_shared<FakeStoreGateway>();
    auto account = makeAccount();
    run(account->authenticate(projectBase() + u'/', key(), QStringLiteral(" New@Example.com"), annPassword,
                              true, store));
    EXPECT_EQ(account->message(),
              QStringLiteral("Check your email to confirm your account, then sign in here."));
    EXPECT_FALSE(account->identity());
    EXPECT_TRUE(store->joined.isEmpty());
    EXPECT_EQ(account->emailLinkEmail(), QStringLiteral("new@example.com"));
    const auto settings = preferences();
    // What the confirmation link will need is kept in the preferences in its cleaned form: the
    // slash added to the URL and the capitals in the address are gone.
    EXPECT_EQ(settings->value(QStringLiteral("emailLinkEndpoint")).toString(), projectBase());
    EXPECT_EQ(settings->value(QStringLiteral("emailLinkAPIKey")).toString(), key());
    EXPECT_EQ(settings->value(QStringLiteral("emailLinkEmail")).toString(),
              QStringLiteral("new@example.com"));
    // The link of a sign-up is remembered as a sign-in link, since opening it is meant to sign the
    // user in.
    EXPECT_EQ(settings->value(QStringLiteral("emailLinkIntent")).toString(), QStringLiteral("signin"));
    EXPECT_FALSE(service.lastLink(QStringLiteral("new@example.com")).isEmpty());
}

TEST_F(UserAccountSignInTest, AFlowStartedWhileAnotherRunsChangesNothing)
{
    // Holds the first flow open for 300 ms. The second call has to return within that time,
    // because the test then expects the first to be still working.
    service.failNext(QStringLiteral("/auth/v1/otp"), FakeFault::delayed(std::chrono::milliseconds(300)));
    service.addAccount(QStringLiteral("ann@example.com"), QStringLiteral("unused"));
    auto account = makeAccount();
    const TaskHandle running =
        spawn(account->sendEmailLink(projectBase(), key(), QStringLiteral("ann@example.com")));
    spinUntil([&] { return account->working(); });
    auto store = std::make_shared<FakeStoreGateway>();
    run(account->authenticate(projectBase(), key(), QStringLiteral("ann@example.com"), annPassword, false,
                              store));
    EXPECT_TRUE(account->working());
    // Still unset: the rejected call reports nothing, so it cannot overwrite the message that the
    // running flow is about to give.
    EXPECT_FALSE(account->message());
    run(running.wait());
    EXPECT_FALSE(account->working());
    EXPECT_TRUE(account->message()->startsWith(QLatin1String("We sent a sign-in link to ann@example.com.")));
    EXPECT_EQ(service.callCount(QStringLiteral("/auth/v1/token")), 0);
}

} // namespace
} // namespace quorvel
