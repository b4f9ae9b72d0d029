/*
 * Exercises resetting a forgotten vault password, where an emailed link proves the address and the
 * saved recovery code supplies the library key that the lost password would have unlocked. The
 * fixture's helper takes an account through the request and the link, so that just
 * finishPasswordReset remains. One test completes the reset and then signs in on another device to
 * show that the service holds an envelope for the new password. The other feeds in bad input and
 * checks that it is refused locally while the link stays usable.
 */
#include "AccountTestSupport.h"

#include "records/AccountCrypto.h"

#include <QJsonDocument>

namespace quorvel {
namespace {

const QString ann = QStringLiteral("ann@example.com");
const QString forgotten = QStringLiteral("forgotten password");
const QString renewed = QStringLiteral("0123456789"); // exactly ten characters

class UserAccountRecoveryTest : public AccountTest {
protected:
    // The address goes in padded and in mixed case, yet the link is looked up under the plain
    // lowercase form, so normalisation is covered too. An EXPECT does not stop the helper, so a
    // failure here may be the cause of later ones in the calling test.
    std::unique_ptr<UserAccount> accountWithVerifiedRecoveryLink()
    {
        auto account = makeAccount();
        run(account->sendPasswordReset(projectBase(), key(), QStringLiteral(" ANN@example.com")));
        EXPECT_EQ(account->message(),
                  QStringLiteral("We sent a recovery link to ann@example.com. Open it on this device, then "
                                 "provide your saved recovery code and choose a new vault password."));
        run(account->handleEmailLink(service.lastLink(ann)));
        EXPECT_EQ(account->message(),
                  QStringLiteral("Recovery link verified. Enter your saved recovery code and "
                                 "a new vault password."));
        EXPECT_TRUE(account->passwordResetNeedsRecoveryCode());
        return account;
    }
};

TEST_F(UserAccountRecoveryTest, TheRecoveryCodeRestoresTheLibraryUnderANewPassword)
{
    AccountDevice first(service);
    auto firstAccount = makeAccount();
    run(firstAccount->authenticate(projectBase(), key(), ann, forgotten, true, first.store.parts()));
    const Pairing library = first.store.parts().library().pairing().value();

    AccountDevice second(service);
    auto account = accountWithVerifiedRecoveryLink();
    EXPECT_EQ(service.requests(QStringLiteral("/auth/v1/recover"))[0].body,
              QByteArray(R"({"email":"ann@example.com"})"));
    // The endpoint carries a trailing slash and space and the code is wrapped in whitespace, as
    // pasted text may be; the identity checked below must still hold the bare project URL.
    run(account->finishPasswordReset(projectBase() + QStringLiteral("/ "), key(), ann, renewed,
                                     QStringLiteral("  ") + library.code() + QStringLiteral("\n"),
                                     second.store.parts()));
    // Fatal on failure, because the next lines dereference a pairing and an identity that exist
    // after a successful reset.
    ASSERT_EQ(account->message(), QStringLiteral("Password updated and encrypted library restored."));
    EXPECT_EQ(second.store.parts().library().pairing()->key, library.key);
    EXPECT_EQ(account->identity()->endpoint, projectBase());
    EXPECT_FALSE(account->passwordResetNeedsRecoveryCode());
    EXPECT_FALSE(account->hasVerifiedEmailLink());
    const QString credential = AccountCrypto::authenticationCredential(ann, renewed);
    EXPECT_EQ(service.account(ann)->password, credential);
    EXPECT_EQ(QJsonDocument::fromJson(service.requests(QStringLiteral("/auth/v1/user")).last().body).object(),
              (QJsonObject{{"password", credential}}));

    // A second finish does nothing; a password sign-in elsewhere opens the new envelope.
    second.waitUntilIdle(); // the pass that joining started talks to the same server
    service.clearRequests();
    run(account->finishPasswordReset(projectBase(), key(), ann, renewed, library.code(),
                                     second.store.parts()));
    EXPECT_TRUE(service.requests().isEmpty());
    AccountDevice third(service);
    auto thirdAccount = makeAccount();
    run(thirdAccount->authenticate(projectBase(), key(), ann, renewed, false, third.store.parts()));
    ASSERT_TRUE(third.store.parts().library().pairing());
    EXPECT_EQ(third.store.parts().library().pairing()->key, library.key);
}

TEST_F(UserAccountRecoveryTest, RefusalsComeBeforeAnyRequestAndKeepTheLink)
{
    service.addAccount(ann, QStringLiteral("old credential"));
    auto account = accountWithVerifiedRecoveryLink();
    // A well-formed code for another endpoint. Its token and key are reused in the pairing below,
    // so the two codes differ in nothing but the service they name.
    const Pairing other{QStringLiteral("https://other.quorvel.test"), VaultCrypto::randomKey(),
                        VaultCrypto::randomKey(), key()};
    const Pairing ours{projectBase(), other.token, other.key, key()};
    // Each row breaks one rule: nine characters where ten are needed, an unreadable code, a code
    // for another service, and an endpoint that agrees with its code but not with the link.
    const struct {
        QString endpoint;
        QString password;
        QString code;
        QString expected;
    } cases[] = {
        {projectBase(), QStringLiteral("123456789"), ours.code(),
         QStringLiteral("Choose a new vault password with at least 10 characters.")},
        {projectBase(), renewed, QStringLiteral("not a code!"), QStringLiteral("Invalid pairing code")},
        {projectBase(), renewed, other.code(),
         QStringLiteral("That recovery code belongs to a different Quorvel service.")},
        {other.endpoint, renewed, other.code(),
         QStringLiteral(
             "This email link was requested for another project. Request a new link for the project "
             "URL entered here.")},
    };
    // Drops the requests that fetched and opened the link, so anything recorded after this comes
    // from a refused finish.
    service.clearRequests();
    for (const auto& c : cases) {
        // The account is shared by the rows while the store is new for each, so a refusal that
        // used up the link would fail the rows after it.
        auto store = std::make_shared<FakeStoreGateway>();
        run(account->finishPasswordReset(c.endpoint, key(), ann, c.password, c.code, store));
        EXPECT_EQ(account->message(), c.expected);
        EXPECT_TRUE(account->hasVerifiedEmailLink());
        EXPECT_TRUE(store->joined.isEmpty());
    }
    EXPECT_TRUE(service.requests().isEmpty());
}

} // namespace
} // namespace quorvel
