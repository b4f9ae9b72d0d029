// Unpairing: its three refusals in order, what it leaves behind, and how a failure puts everything back.

#include "IntakeTestSupport.h"

#include "runtime/Sleep.h"
#include "support/ThrownSentence.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// A relay that holds every call for ten seconds, so that a sync pass is still running when asked.
RelayTransport slowTransport()
{
    return [](QString, std::optional<QByteArray>, Pairing) -> Task<QByteArray> {
        co_await sleepFor(10s);
        co_return QByteArray();
    };
}

Task<void> syncOnce(ClipboardStore* store)
{
    auto pass = store->sync(false);
    co_await std::move(pass);
}

class Unpair : public IntakeStore {
protected:
    void SetUp() override
    {
        IntakeStore::SetUp();
        openCheckedIn(pairing);
        secrets->store(QStringLiteral("pairing"), pairing.code());
    }

    QString file() const { return QDir(folder.path()).filePath(QStringLiteral("vault.enc")); }

    // Fills the library as synced: two items and no unsent change.
    void fillSyncedLibrary()
    {
        ASSERT_TRUE(addText(QStringLiteral("one")));
        ASSERT_TRUE(addText(QStringLiteral("two")));
        waitUntilIdle(*store);
        library().pending.clear();
        ClipboardStoreTestAccess::save(*store);
    }

    Pairing pairing = makePairing();
};

TEST_F(Unpair, LeavesAnEmptyLocalLibraryAndForgetsThePairing)
{
    fillSyncedLibrary();
    ASSERT_TRUE(runUntilDone(store->unlockVault()));
    store->setError(QStringLiteral("earlier failure"));
    const QString repairCopy =
        QDir(folder.path())
            .filePath(QStringLiteral("vault-before-repair-6F1B2C3D-0000-4000-8000-1234567890AB.enc"));
    ASSERT_TRUE(QFile(repairCopy).open(QIODevice::WriteOnly));

    runUntilDone(store->disconnectRelay());
    EXPECT_FALSE(store->pairing());
    EXPECT_EQ(store->status(), QStringLiteral("Local clipboard"));
    EXPECT_FALSE(store->vaultUnlocked());
    EXPECT_TRUE(store->clips().isEmpty());
    EXPECT_EQ(store->error(), QStringLiteral("earlier failure"));
    EXPECT_EQ(secrets->stored(QStringLiteral("pairing")), QString());
    EXPECT_FALSE(QFile::exists(repairCopy)); // an old copy of the library would outlive the promise
    ASSERT_TRUE(QFile::exists(file()));
    store.reset();
    open();
    EXPECT_TRUE(library().clips.isEmpty());
    EXPECT_EQ(library().cursor, 0);
}

TEST_F(Unpair, UnsentChangesAreRefusedAndTheVaultStaysOpen)
{
    ASSERT_TRUE(addText(QStringLiteral("not sent"))); // the relay is offline: the change stays queued
    waitUntilIdle(*store);
    ASSERT_EQ(library().pending.size(), 1);
    ASSERT_TRUE(runUntilDone(store->unlockVault()));

    EXPECT_EQ(thrownSentence([&] { runUntilDone(store->disconnectRelay()); }),
              QStringLiteral("Sync your unsent changes before signing out."));
    EXPECT_TRUE(store->vaultUnlocked());
    EXPECT_TRUE(store->pairing());
    EXPECT_EQ(store->clips().size(), 1);
}

// An edit that waits for the library while the unpairing is asked for is queued before the unpairing gets its
// turn: the unpairing is refused then, instead of emptying the edit away.
TEST_F(Unpair, AnEditWaitingForTheLibraryIsNotEmptiedAway)
{
    fillSyncedLibrary();
    auto merge = std::make_optional(runUntilDone(ClipboardStoreTestAccess::lockWrites(*store)));
    const Clip late = textItem(QStringLiteral("late"));
    const auto edit = startTask(store->update(late));
    const auto unpairing = startTask(store->disconnectRelay());
    merge.reset();
    spinUntil([&] { return edit->isSet() && unpairing->isSet(); });

    EXPECT_TRUE(edit->take());
    EXPECT_EQ(thrownSentence([&] { unpairing->take(); }),
              QStringLiteral("Sync your unsent changes before signing out."));
    EXPECT_TRUE(store->pairing());
    EXPECT_EQ(store->clips().size(), 3);
    EXPECT_EQ(library().pending.size(), 1);
}

TEST_F(Unpair, ARunningSyncPassIsRefused)
{
    fillSyncedLibrary();
    store.reset();
    open(pairing, slowTransport());
    TaskHandle pass = spawn(syncOnce(store.get()));
    spinUntil([&] { return store->busy(); });

    EXPECT_EQ(thrownSentence([&] { runUntilDone(store->disconnectRelay()); }),
              QStringLiteral("Sync is in progress. Try signing out again in a moment."));
    EXPECT_TRUE(store->pairing());
    EXPECT_EQ(store->clips().size(), 2);
    pass.cancel();
    spinUntil([&] { return !store->busy(); });
}

TEST_F(Unpair, UnavailableStorageIsRefusedFirst)
{
    // The shared start-up over a private home: a library file without its key cannot be opened.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QStandardPaths::setTestModeEnabled(false);
    const QString data = QDir(home.path()).filePath(QStringLiteral("Quorvel"));
    ASSERT_TRUE(QDir().mkpath(data));
    QFile library(QDir(data).filePath(QStringLiteral("vault.enc")));
    ASSERT_TRUE(library.open(QIODevice::WriteOnly));
    library.write("sealed elsewhere");
    library.close();

    StoreParts brokenParts(services());
    ClipboardStore broken(brokenParts);

    runUntilDone(broken.start());
    ASSERT_FALSE(broken.storageReady());
    ClipboardStoreTestAccess::snapshot(broken).pending.append(Mutation::make(newRecordId(), QString()));
    // The refusal gives the start's own reason, not a general sentence that would hide it.
    const std::optional<QString> reason = broken.error();
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(*reason, QStringLiteral("Encrypted storage is unavailable."));
    EXPECT_EQ(thrownSentence([&] { runUntilDone(broken.disconnectRelay()); }), *reason);
    EXPECT_EQ(broken.error(), reason);
}

TEST_F(Unpair, AFailedSaveKeepsEverything)
{
    fillSyncedLibrary();
    const Snapshot before = library();
    ASSERT_TRUE(QFile::rename(file(), file() + QStringLiteral(".saved")));
    ASSERT_TRUE(QDir().mkdir(file())); // the atomic replacement fails, also for root

    EXPECT_FALSE(thrownSentence([&] { runUntilDone(store->disconnectRelay()); }).isEmpty());
    EXPECT_EQ(library().clips, before.clips);
    EXPECT_EQ(store->clips().size(), 2);
    EXPECT_TRUE(store->pairing());
    EXPECT_EQ(secrets->stored(QStringLiteral("pairing")), pairing.code());
}

TEST_F(Unpair, AFailedSecretStoreWriteSavesTheLibraryAndThePairingBack)
{
    // A refused write, and one the service applied without answering in time: neither may leave an empty
    // pairing next to the kept library.
    for (const bool applied : {false, true}) {
        SCOPED_TRACE(applied ? "applied" : "refused");
        fillSyncedLibrary();
        const Snapshot before = library();
        if (applied) {
            secrets->setWriteFailureAfterStoring(-128);
        } else {
            secrets->setWriteFailure(-128);
        }

        EXPECT_FALSE(thrownSentence([&] { runUntilDone(store->disconnectRelay()); }).isEmpty());
        EXPECT_EQ(library().clips, before.clips);
        EXPECT_EQ(store->clips().size(), 2);
        EXPECT_TRUE(store->pairing());
        secrets->setWriteFailure(std::nullopt);
        secrets->setWriteFailureAfterStoring(std::nullopt);
        EXPECT_EQ(secrets->stored(QStringLiteral("pairing")), pairing.code());

        // Memory, file and secret store agree: a restart finds the library next to its pairing.
        store.reset();
        open(pairing);
        EXPECT_EQ(library().clips, before.clips);
        library().clips.clear();
        ClipboardStoreTestAccess::save(*store);
    }
}

// While the secret store has yet to answer the clearing write, a copy waits rather than landing in the
// emptied library, and no sync pass asks the relay anything under the old pairing; once the unpairing has
// ended (here: failed and put everything back), the copy lands and passes run again.
TEST_F(Unpair, CaptureAndSyncWaitWhileTheSecretStoreIsAsked)
{
    auto relayCalls = std::make_shared<int>(0);
    openCheckedIn(pairing, [relayCalls](QString, std::optional<QByteArray>, Pairing) -> Task<QByteArray> {
        ++*relayCalls;
        throw AppError::message(QStringLiteral("The network connection was lost."));
        co_return QByteArray();
    });
    fillSyncedLibrary();
    secrets->hold(MemorySecretStore::Calls::writes);
    const auto unpairing = startTask(store->disconnectRelay());
    spinUntil([&] { return secrets->heldCalls() == QStringList{QStringLiteral("write pairing")}; });

    const int callsBefore = *relayCalls;
    const auto copied =
        startTask(store.parts().intake().add(QStringLiteral("copied meanwhile"), std::nullopt,
                                             QStringLiteral("Tests"), std::nullopt, false, std::nullopt));
    EXPECT_FALSE(runUntilDone(store->sync(false)));
    EXPECT_EQ(*relayCalls, callsBefore);
    EXPECT_FALSE(copied->isSet());
    EXPECT_TRUE(store->clips().isEmpty());

    secrets->setWriteFailure(-128);
    secrets->release();
    spinUntil([&] { return unpairing->isSet() && copied->isSet(); });
    EXPECT_FALSE(thrownSentence([&] { unpairing->take(); }).isEmpty());
    secrets->setWriteFailure(std::nullopt);
    EXPECT_TRUE(copied->take()); // it waited, and lands in the library that was put back
    EXPECT_EQ(store->clips().size(), 3);
    runUntilDone(store->sync(false)); // offline, but it asks (or the copy's own pass does)
    spinUntil([&] { return *relayCalls > callsBefore; });
}

// A clearing write that runs out of time may still land: the pairing is written again behind it, so the
// secret store ends up agreeing with the library that was kept.
TEST_F(Unpair, AClearingWriteThatRunsOutOfTimeIsFollowedByThePairingAgain)
{
    fillSyncedLibrary();
    const Snapshot before = library();
    secrets->setTimeout(std::chrono::milliseconds(0));
    secrets->hold(MemorySecretStore::Calls::writes);

    EXPECT_EQ(thrownSentence([&] { runUntilDone(store->disconnectRelay()); }),
              QStringLiteral("Cannot save to secret storage (-1)"));
    EXPECT_TRUE(store->pairing());
    EXPECT_EQ(library().clips, before.clips);
    EXPECT_EQ(secrets->heldCalls(),
              QStringList({QStringLiteral("write pairing"), QStringLiteral("write pairing")}));
    secrets->release(); // the service gets to both: the clearing write lands, then the pairing again
    secrets->setTimeout(SecretStore::defaultTimeout);
    EXPECT_EQ(secrets->stored(QStringLiteral("pairing")), pairing.code());

    store.reset();
    open(pairing);
    EXPECT_EQ(library().clips, before.clips);
}

} // namespace
} // namespace quorvel
