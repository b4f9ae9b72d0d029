/*
 * Checks both ways of leaving an account, deletion and sign-out, mostly with a store double and
 * once with a real store. SetUp signs an account up and then empties the logs, so a test sees only
 * what leaving caused. Deletion confirms the password with the service, revokes the transfers,
 * deletes on the server and only then unpairs the device; a refusal before the server's deletion
 * leaves both sides as they were. The store double and the revocation write into one shared log,
 * which makes their order visible.
 */
#include "AccountTestSupport.h"

namespace quorvel {
namespace {

const QString ann = QStringLiteral("ann@example.com");
const QString password = QStringLiteral("correct horse battery");
// The revocation in environment() counts the calls to this same path for its log line.
const QString deletePath = QStringLiteral("/rest/v1/rpc/quorvel_delete_account");

class UserAccountLeaveTest : public AccountTest {
protected:
    // The base part must run first: it starts the service, whose port is read when makeAccount()
    // builds the transport.
    void SetUp() override
    {
        AccountTest::SetUp();
        store->log = &log;
        account = makeAccount();
        signUp(*account, ann, password, store);
        // Signing up has logged a "connect" and sent requests of its own, which would upset the
        // exact lists and counts below.
        log.clear();
        service.clearRequests();
    }

    std::shared_ptr<FakeStoreGateway> store = std::make_shared<FakeStoreGateway>();
    std::unique_ptr<UserAccount> account;
};

TEST_F(UserAccountLeaveTest, DeletionChecksThePasswordRevokesTransfersDeletesThenUnpairs)
{
    const QString token = QStringLiteral("/auth/v1/token");
    run(account->deleteAccount(password, store));
    EXPECT_EQ(account->message(),
              QStringLiteral("Account deleted. 0 encrypted items were removed from the server."));
    // "after 0 deletions" proves that the revocation ran before the delete request, and "held"
    // that capture and sync were still on hold when the store was unpaired.
    EXPECT_EQ(log, (QStringList{QStringLiteral("revoke after 0 deletions"),
                                QStringLiteral("unpair regardless, held")}));
    // The hold must also end with the deletion, or the device would stay unable to capture or
    // sync.
    EXPECT_EQ(store->holds, 0);
    const QList<FakeRequest> requests = service.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].path, token);
    EXPECT_EQ(requests[1].path, deletePath);
    // mid(7) cuts off "Bearer ", which is 7 characters long. The revocation gets the same access
    // token as the delete request.
    EXPECT_EQ(revoked.value(0).toUtf8(), requests[1].header("Authorization").mid(7));
    EXPECT_FALSE(account->identity());
    // The item is emptied rather than removed; the next start reads an empty item as signed out.
    EXPECT_EQ(secrets->stored(QStringLiteral("account")), QString());
    EXPECT_FALSE(service.account(ann));
    EXPECT_FALSE(store->heldPairing);
}

// An account given no revocation cannot withdraw the transfers, so it does not delete itself either.
TEST_F(UserAccountLeaveTest, WithoutARevocationDeletionIsRefusedAndNothingIsDeleted)
{
    UserAccount::Environment withoutRevocation = environment();
    withoutRevocation.revokeTransfers = {};
    // Built by hand because makeAccount() would supply a revocation. The identity comes from the
    // secret store that SetUp's account wrote to.
    UserAccount bare(services(), withoutRevocation);
    run(bare.restoreIdentity());
    ASSERT_TRUE(bare.identity());
    run(bare.deleteAccount(password, store));
    EXPECT_EQ(bare.message(),
              QStringLiteral("Could not revoke file transfers. Try deleting your account again."));
    // The refusal comes before the delete call, so the identity, the server's account and the
    // pairing all remain.
    EXPECT_TRUE(bare.identity());
    EXPECT_EQ(service.callCount(deletePath), 0);
    EXPECT_TRUE(service.account(ann));
    EXPECT_TRUE(store->heldPairing);
}

TEST_F(UserAccountLeaveTest, DeletionRefusalsLeaveTheAccountAndTheDeviceAsTheyWere)
{
    const auto identity = account->identity();
    // The first two cases are refused on the device, before any password is sent; the third is
    // refused by the service, whose sentence is shown as it is.
    const struct {
        const char* name;
        QString password;
        std::optional<QString> storeRefusal;
        QString expected;
    } cases[] = {
        {"empty password", QString(), std::nullopt,
         QStringLiteral("Enter your Quorvel account password to confirm.")},
        {"unsent changes", password, QStringLiteral("Sync your unsent changes before signing out."),
         QStringLiteral("Sync your unsent changes before signing out.")},
        {"wrong password", QStringLiteral("not the password"), std::nullopt,
         QStringLiteral("Invalid login credentials")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->refusal = c.storeRefusal;
        run(account->deleteAccount(c.password, store));
        EXPECT_EQ(account->message(), c.expected);
        EXPECT_EQ(account->identity(), identity);
        EXPECT_EQ(service.callCount(deletePath), 0);
        // An empty log means that neither the revocation nor an unpairing was even tried.
        EXPECT_TRUE(log.isEmpty());
        EXPECT_TRUE(store->heldPairing);
    }
    EXPECT_EQ(service.callCount(QStringLiteral("/auth/v1/token")), 1); // only the wrong password was sent

    store->refusal = std::nullopt;
    // The sign-in succeeds but names the user "x", which is not the signed-in account. A password
    // that the service accepts is therefore not enough; the ids have to match as well.
    service.failNext(
        QStringLiteral("/auth/v1/token"), FakeFault::custom([](const FakeRequest&) {
            return FakeResponse::json(200, {{"access_token", "a"}, {"user", QJsonObject{{"id", "x"}}}});
        }));
    run(account->deleteAccount(password, store));
    EXPECT_EQ(account->message(), QStringLiteral("Could not verify this Quorvel account."));
    EXPECT_EQ(service.callCount(deletePath), 0);

    // `account` still holds its identity in memory, so a new object is needed to start from the
    // emptied item.
    secrets->store(QStringLiteral("account"), QString()); // a device that has signed out
    auto signedOut = makeAccount();
    run(signedOut->deleteAccount(password, store));
    EXPECT_EQ(signedOut->message(), QStringLiteral("Sign in first."));
}

TEST_F(UserAccountLeaveTest, ADeletedAccountUnpairsTheRealStoreWhateverCameInDuringTheDeletion)
{
    AccountDevice device(service, std::nullopt, secrets);
    // A store without a device id, which never sends a check-in: the deleted library then holds no record
    // of this device on the server.
    device.store.reset();
    Services withSecrets;
    withSecrets.secretStore = secrets;
    device.store = openInjected(device.folder.path(), VaultCrypto::randomKey(), std::nullopt, nullptr,
                                fakeRelayTransport(service), withSecrets);
    StoreParts& parts = device.store.parts();
    // The revocation runs in the middle of the deletion, which makes it the place to let other
    // work in. It captures `parts` and `captured` by reference, so both must outlive the account
    // that holds it.
    UserAccount::Environment holding = environment();
    // Starts as true, so that only the answer of the refused capture can make it false.
    bool captured = true;
    // While the server deletes, a capture comes in and an edit queues a change and starts a sync pass.
    holding.revokeTransfers = [&](QString) {
        captured =
            runUntilDone(parts.intake().add(QStringLiteral("copied during the deletion"), std::nullopt,
                                            QStringLiteral("Tests"), std::nullopt, false, std::nullopt));
        // Unlike the capture, an edit is accepted during the hold; it is queued but must not be
        // sent.
        EXPECT_TRUE(runUntilDone(writeRecord(
            parts, Clip::make(QStringLiteral("edited during the deletion"), QStringLiteral("Tests")))));
        return done();
    };
    UserAccount bob(services(), holding);
    const QString email = QStringLiteral("bob@example.com");
    run(bob.authenticate(projectBase(), key(), email, password, true, parts));
    ASSERT_TRUE(bob.identity());
    // The pass started by joining has to end first, or its own pushes could still raise the count
    // taken below.
    device.waitUntilIdle();
    const int pushesBefore = service.callCount(QStringLiteral("/rest/v1/rpc/quorvel_put"));

    run(bob.deleteAccount(password, storeGateway(parts)));
    EXPECT_EQ(bob.message(),
              QStringLiteral("Account deleted. 0 encrypted items were removed from the server."));
    EXPECT_FALSE(captured);
    // An unchanged count shows that the edit queued during the deletion never reached the server.
    EXPECT_EQ(service.callCount(QStringLiteral("/rest/v1/rpc/quorvel_put")), pushesBefore);
    const Library& library = parts.library();
    EXPECT_FALSE(library.pairing());
    EXPECT_EQ(library.status(), QStringLiteral("Local clipboard"));
    // The edit made during the deletion goes with the library: neither its clip nor a pending
    // change is left behind.
    EXPECT_TRUE(library.clips().isEmpty());
    EXPECT_EQ(library.pendingCount(), 0);
    EXPECT_FALSE(library.held());
    EXPECT_EQ(secrets->stored(QStringLiteral("pairing")), QString());
}

// The message counts the records the service reports removed, in the form that agrees with their number.
TEST_F(UserAccountLeaveTest, TheRemovedCountReadsInTheFormOfItsNumber)
{
    const QList<std::pair<int, QString>> cases{
        {0, QStringLiteral("Account deleted. 0 encrypted items were removed from the server.")},
        {1, QStringLiteral("Account deleted. 1 encrypted item was removed from the server.")},
        {2, QStringLiteral("Account deleted. 2 encrypted items were removed from the server.")},
    };
    for (const auto& [count, message] : cases) {
        if (!account->identity()) {
            signUp(*account, QStringLiteral("user%1@example.com").arg(count), password, store);
        }
        // The number is copied into the reply function, which runs later, when the delete request
        // arrives.
        service.failNext(deletePath, FakeFault::custom([removed = count](const FakeRequest&) {
                             return FakeResponse::json(200, {{"recordsRemoved", removed}});
                         }));
        run(account->deleteAccount(password, store));
        EXPECT_EQ(account->message(), message);
        EXPECT_FALSE(account->identity());
    }
}

TEST_F(UserAccountLeaveTest, AStoreThatCannotLeaveAfterTheDeletionIsReported)
{
    // Makes unpairRegardless throw. By then the account is gone from the server, so the deletion
    // still counts as done: the store's error is added to the message and the identity is
    // forgotten.
    store->unpairError = QStringLiteral("Cannot save key (-1)");
    run(account->deleteAccount(password, store));
    EXPECT_EQ(account->message(),
              QStringLiteral("Account deleted. 0 encrypted items were removed from the server. "
                             "This device could not leave the deleted library: Cannot save "
                             "key (-1)"));
    EXPECT_FALSE(account->identity());
}

TEST_F(UserAccountLeaveTest, AnAccountOnAnotherProjectIsDeletedWithoutTouchingTransfers)
{
    // environment() copies `project` when it is called, so the change takes effect only for an
    // account made afterwards. The restored identity is still on projectBase(), which is now not
    // the built-in project.
    project.endpoint = QStringLiteral("https://builtin.quorvel.test");
    account = makeAccount();
    // The count arrives as the string "7" and not as a number, so it is read as 0 in the message.
    service.failNext(deletePath, FakeFault::custom([](const FakeRequest&) {
                         return FakeResponse::json(200, {{"recordsRemoved", "7"}});
                     }));
    run(account->deleteAccount(password, store));
    EXPECT_EQ(account->message(),
              QStringLiteral("Account deleted. 0 encrypted items were removed from the server."));
    EXPECT_TRUE(revoked.isEmpty());
}

TEST_F(UserAccountLeaveTest, SignOutUnpairsAndForgetsOrKeepsEverythingWhenTheStoreRefuses)
{
    const auto identity = account->identity();
    // Makes requireUnpairable throw, and its sentence has to reach the user unchanged.
    store->refusal = QStringLiteral("Sync is in progress. Try signing out again in a moment.");
    run(account->signOut(store));
    EXPECT_EQ(account->message(), store->refusal);
    EXPECT_EQ(account->identity(), identity);
    // The stored item is decoded as well, because a sign-out that emptied it too early would show
    // only at the next start.
    EXPECT_EQ(AccountIdentity::decode(secrets->stored(QStringLiteral("account")).value()), identity);

    store->refusal = std::nullopt;
    run(account->signOut(store));
    // A sign-out that succeeds leaves no message, not even the refusal from the attempt before.
    EXPECT_FALSE(account->message());
    EXPECT_FALSE(account->identity());
    EXPECT_FALSE(store->heldPairing);
    EXPECT_EQ(secrets->stored(QStringLiteral("account")), QString());
    EXPECT_FALSE(makeAccount()->identity()); // and after a restart
}

} // namespace
} // namespace quorvel
