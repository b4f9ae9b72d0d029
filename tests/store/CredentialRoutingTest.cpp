// Credential notices (expiry, replacement, undo), the history scan and moving flagged items.

#include "IntakeTestSupport.h"

#include "records/AppPreferences.h"
#include "support/ManualSleep.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Follows a captured secret into the vault and checks the notice that allows taking it back. The
// fixture opens the store with a clock that the tests step and timers that they release by hand,
// so lifetimes pass without real waiting. Most tests capture through captureCredential() and then
// undo, dismiss, expire or delete, and look at where the stored record ended up. The last two
// switch detection off first, so that secrets stay in history to be scanned or moved.
const QString tokenLine = QStringLiteral("export API_TOKEN=Zx81QpLm27VbNc44TrWq");

class CredentialRouting : public IntakeStore {
protected:
    void SetUp() override
    {
        IntakeStore::SetUp();
        // The clock is put in place before the store is opened; the timer function can only be set
        // afterwards, because it needs the store.
        clock = stepping;
        open(pairing);
        store->setTimerSleep(timers.function());
    }

    QString captureCredential(const QString& text)
    {
        EXPECT_TRUE(addText(text, false, std::nullopt));
        // value() throws when there is no notice, so a capture that was not routed fails here and
        // not later with a wrong id.
        return store->credentialNotice().value().id;
    }

    Pairing pairing = makePairing();
    std::shared_ptr<SteppingClock> stepping = std::make_shared<SteppingClock>();
    ManualSleep timers;
};

TEST_F(CredentialRouting, UndoPutsTheItemBackIntoHistoryWhileTheVaultStaysLocked)
{
    const QString id = captureCredential(privateKeyText);
    const double created = stored(id)->created;
    // Without this step the undo could carry the same time as the capture, and the check for a
    // strictly later modified time would fail.
    stepping->advance(2ms);
    ASSERT_FALSE(store->vaultUnlocked());

    ASSERT_TRUE(runUntilDone(store->undoCredentialRouting()));
    const Clip restored = *stored(id);
    EXPECT_FALSE(restored.recordType());
    EXPECT_EQ(restored.text, privateKeyText);
    EXPECT_FALSE(restored.pinned);
    EXPECT_FALSE(restored.categoryID());
    // Undo keeps the creation time and moves only the modification time forward.
    EXPECT_EQ(restored.created, created);
    EXPECT_GT(restored.modified, created);
    EXPECT_EQ(store->clips(), ClipList{restored});
    EXPECT_FALSE(store->credentialNotice());
    EXPECT_FALSE(
        runUntilDone(store->undoCredentialRouting())); // the notice is gone, and with it the kept copy
}

TEST_F(CredentialRouting, ASecondCaptureReplacesTheNoticeAndOnlyItCanBeUndone)
{
    store.parts().notices().setLifetime(1000ms);
    const QString first = captureCredential(privateKeyText);
    // One wait before the second capture and one after it: the timers do not pile up.
    EXPECT_EQ(timers.waiting(), std::vector{1000ms});
    const QString second = captureCredential(tokenLine);
    EXPECT_EQ(store->credentialNotice()->reason, QStringLiteral("credential assignment"));

    // The first notice's timer was replaced by the second's, which has not run out.
    EXPECT_EQ(timers.waiting(), std::vector{1000ms});
    ASSERT_TRUE(store->credentialNotice());
    ASSERT_TRUE(runUntilDone(store->undoCredentialRouting()));
    EXPECT_FALSE(stored(second)->isVault());
    // The first item lost its way back when its notice was replaced, so it stays in the vault.
    EXPECT_TRUE(stored(first)->isVault());
}

TEST_F(CredentialRouting, AnExpiredNoticeCannotBeUndone)
{
    store.parts().notices().setLifetime(50ms);
    const QString id = captureCredential(privateKeyText);
    // Ends the 50 ms wait at once and returns the waits it released.
    EXPECT_EQ(timers.release(), std::vector{50ms});
    EXPECT_FALSE(store->credentialNotice());
    EXPECT_FALSE(runUntilDone(store->undoCredentialRouting()));
    EXPECT_TRUE(stored(id)->isVault());
}

TEST_F(CredentialRouting, UndoAfterTheVaultRecordWasDeletedClearsTheNotice)
{
    const QString id = captureCredential(privateKeyText);
    Clip deletion = *stored(id);
    deletion.deleted = true;
    // Deletes the record through a plain update, past the notice, which therefore still stands on
    // the next line.
    ASSERT_TRUE(runUntilDone(store->update(deletion, std::nullopt, false, pairing.key)));
    ASSERT_TRUE(store->credentialNotice());

    // Undo must not bring a deleted record back. It reports false and also drops the notice, which
    // has nothing left to act on.
    EXPECT_FALSE(runUntilDone(store->undoCredentialRouting()));
    EXPECT_FALSE(store->credentialNotice());
    EXPECT_TRUE(stored(id)->deleted);
    EXPECT_TRUE(store->clips().isEmpty());
}

TEST_F(CredentialRouting, DismissingForgetsTheNoticeAndTheKeptCopy)
{
    const QString id = captureCredential(privateKeyText);
    store->dismissCredentialNotice();
    EXPECT_FALSE(store->credentialNotice());
    EXPECT_FALSE(runUntilDone(store->undoCredentialRouting()));
    EXPECT_TRUE(stored(id)->isVault());
}

TEST_F(CredentialRouting, ScanFindsHistoryCredentialsInHistoryOrder)
{
    setPreference(AppPreferences::credentialDetection, false); // the scan ignores the switch
    ASSERT_TRUE(addText(privateKeyText));
    ASSERT_TRUE(addText(QStringLiteral("just words")));
    // Same token text but with image data; the scan is expected to pass over it, as it does over
    // the plain words. Four items give two findings.
    ASSERT_TRUE(runUntilDone(store->add(tokenLine, QByteArray("png"), QStringLiteral("Tests"), std::nullopt,
                                        false, std::nullopt)));
    // Makes the next item strictly newer, so that it comes first in history and in the findings.
    stepping->advance(2ms);
    ASSERT_TRUE(runUntilDone(
        store->add(tokenLine, std::nullopt, QStringLiteral("Terminal"), std::nullopt, false, std::nullopt)));

    const QList<ClipboardStore::CredentialFinding> findings = store->scanHistoryForCredentials();
    ASSERT_EQ(findings.size(), 2);
    const Clip newest = store->clips().first();
    EXPECT_EQ(findings[0].id, newest.id);
    EXPECT_EQ(findings[0].reason, QStringLiteral("credential assignment"));
    EXPECT_EQ(findings[0].source, QStringLiteral("Terminal"));
    // created holds seconds as a double. Rounding matters: a time such as 1.234 may be stored
    // slightly low, and cutting it off would give 1233 instead of 1234.
    EXPECT_EQ(findings[0].created.toMSecsSinceEpoch(), qint64(std::llround(newest.created * 1000)));
    EXPECT_EQ(findings[1].reason, QStringLiteral("private key block"));
}

TEST_F(CredentialRouting, MovingFlaggedItemsNeedsTheOpenVaultAndCountsEachItemOnce)
{
    setPreference(AppPreferences::credentialDetection, false);
    ASSERT_TRUE(addText(privateKeyText));
    ASSERT_TRUE(addText(tokenLine));
    const QStringList ids = {store->clips()[0].id, store->clips()[1].id};

    EXPECT_EQ(runUntilDone(store->moveFlaggedToVault(ids)), 0);
    EXPECT_EQ(store->error(), QStringLiteral("Unlock Vault before moving these items."));
    EXPECT_EQ(store->clips().size(), 2);

    ASSERT_TRUE(runUntilDone(store->unlockVault()));
    // An old error is planted to show that a successful move clears it.
    store->setError(QStringLiteral("earlier"));
    // Four ids, two moves: the repeated id counts once and the unknown one is skipped without
    // failing the rest.
    EXPECT_EQ(
        runUntilDone(store->moveFlaggedToVault({ids[0], ids[0], QStringLiteral("no-such-item"), ids[1]})), 2);
    EXPECT_FALSE(store->error());
    EXPECT_TRUE(store->clips().isEmpty());
    EXPECT_EQ(store->vaultClips().size(), 2);
}

} // namespace
} // namespace quorvel
