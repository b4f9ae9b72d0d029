/*
 * Checks what deleting an account and leaving a library do to file transfers. The deletion fixture
 * signs up an account whose environment holds the transfer setup's revoker, then seeds the fake
 * transfer service with rows of that account and of another owner. Its tests compare the rows that
 * remain and the requests both fakes recorded. The unpairing test needs no transfer service: it
 * works with a paired device and a journal file on disk.
 */
#include "account/AccountTestSupport.h"
#include "fakes/FakeTransferService.h"
#include "transfers/TransferWiring.h"

namespace quorvel {

namespace {

const QString ann = QStringLiteral("ann@example.com");
const QString password = QStringLiteral("correct horse battery");
const QString deletePath = QStringLiteral("/rest/v1/rpc/quorvel_delete_account");

// Account deletion through the transfer setup's revocation, against the fake transfer service.
class TransferAccountDeletionTest : public AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        transfers.start();
        TransferSetup setup;
        setup.service.webBase = transfers.baseUrl();
        setup.network = manager.get();
        // The revoker goes into the environment before the account is built from it, so that
        // deleteAccount can reach the transfer service.
        UserAccount::Environment withRevocation = environment();
        withRevocation.revokeTransfers = setup.revoker();
        account = std::make_unique<UserAccount>(services(), withRevocation);
        signUp(*account, ann, password, store);
        owner = account->identity()->id;
        for (int i = 0; i < 2; ++i) {
            transfers.putRow(owner,
                             {{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)}});
        }
        // A row of another owner shows whether revocation stays within one account: it must remain
        // when the two rows above are gone.
        transfers.putRow(QStringLiteral("someone-else"), {{QStringLiteral("id"), QStringLiteral("other")}});
    }

    void TearDown() override
    {
        // The transfer service holds a pointer to the base fixture's service, so it is stopped
        // before the base tears down.
        transfers.stop();
        AccountTest::TearDown();
    }

    FakeTransferService transfers{&service};
    std::shared_ptr<FakeStoreGateway> store = std::make_shared<FakeStoreGateway>();
    std::unique_ptr<UserAccount> account;
    QString owner;
};

TEST_F(TransferAccountDeletionTest, EveryTransferOfTheAccountIsRevokedBeforeTheAccountIsDeleted)
{
    run(account->deleteAccount(password, store));
    EXPECT_FALSE(account->identity());
    EXPECT_EQ(transfers.revokeAllCalls(), 1);
    EXPECT_TRUE(transfers.transferIds(owner).isEmpty());
    EXPECT_EQ(transfers.transferIds(QStringLiteral("someone-else")).size(), 1);
    const FakeRequest revoke = transfers.requests(QStringLiteral("/api/transfers")).first();
    const FakeRequest deletion = service.requests(deletePath).first();
    // Equal headers show that both requests went out with the same credentials. The time check
    // below is strict, so equal times fail as well as a reversed order.
    EXPECT_EQ(revoke.header("Authorization"), deletion.header("Authorization"));
    EXPECT_LT(revoke.receivedAt, deletion.receivedAt);
}

TEST_F(TransferAccountDeletionTest, ARefusedRevocationStopsTheDeletion)
{
    // One 500 reply is enough to stop the deletion: the identity stays, the delete call is not
    // sent and both seeded rows remain, which leaves the account able to try again.
    transfers.failNext(QStringLiteral("/api/transfers"), FakeFault::status(500));
    run(account->deleteAccount(password, store));
    EXPECT_EQ(account->message(),
              QStringLiteral("Could not revoke file transfers. Try deleting your account again."));
    EXPECT_TRUE(account->identity());
    EXPECT_EQ(service.callCount(deletePath), 0);
    EXPECT_EQ(transfers.transferIds(owner).size(), 2);
}

// Leaving the library removes the upload journals: they hold file keys of a library this device left.
class TransferUnpairTest : public AccountTest {};

TEST_F(TransferUnpairTest, LeavingTheLibraryRemovesTheUploadJournals)
{
    AccountDevice device(service, makePairing(true));
    device.waitUntilIdle();
    QTemporaryDir journals;
    // An empty file is enough, since the test asks only whether it exists.
    const QString journal = journals.filePath(QStringLiteral("0123.enc"));
    QFile file(journal);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Called while the device still has its pairing and the journal is already on disk; the file
    // must be gone once the disconnect below has cleared the pairing.
    removeJournalsWhenUnpaired(device.store.parts().library(), journals.path());

    // Unpairing as the account leaves the library.
    runUntilDone(storeGateway(device.store.parts())->disconnectRelay());
    EXPECT_FALSE(device.store.parts().library().pairing());
    EXPECT_FALSE(QFile::exists(journal));
}

} // namespace

} // namespace quorvel
