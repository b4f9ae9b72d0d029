// Backup export and restore: the round trip with Vault items, ids around local tombstones, refusals of
// bad files and passwords, and the all-or-nothing rule.

#include "IntakeTestSupport.h"
#include "VaultTestSupport.h"

#include "records/BackupCrypto.h"
#include "records/LockedClipCrypto.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <thread>

namespace quorvel {
namespace {

// Exports a library with makeBackup, restores the bytes into another store and compares records,
// outbox and errors on both sides. The Backup fixture holds the source store, and Target is a
// second device with its own disk key and pairing, so a Vault item must be opened on export and
// sealed under another key on the way in. Exports and restores share this password, which also
// lets BackupCrypto open a file directly to show what it holds. Tests of refused restores check
// that the target's library stayed as it was.
const QString password = QStringLiteral("correct horse battery");

// A template, so it takes the store's clips and a backup's records alike. Sorting keeps the order
// of records out of the comparison.
template <typename Records> QStringList sortedTexts(const Records& clips)
{
    QStringList texts;
    for (const Clip& clip : clips) {
        texts.append(clip.text);
    }
    texts.sort();
    return texts;
}

// A file that cannot be opened gives empty bytes instead of a failure.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the task to its end and turns an exception into its error sentence. A task that succeeds
// gives an empty string, so a refusal that fails to come shows up as a mismatch with the expected
// sentence.
template <typename T> QString failureOf(Task<T> task)
{
    try {
        runUntilDone(std::move(task), std::chrono::seconds(60));
    } catch (const std::exception& failure) {
        return errorSentence(failure);
    }
    return {};
}

// A second device: its own folder, key and pairing, with the same fixture rules.
struct Target {
    // Declared before the store, so the store is destroyed first and its directory is still there
    // at that moment.
    QTemporaryDir folder;
    Pairing pairing = makePairing();
    TestStore store;

    explicit Target(bool paired = true)
    {
        // Kept only in this constructor, so a Target's store is opened once and not read back from
        // disk.
        const QString diskKey = VaultCrypto::randomKey();
        store = paired ? openCheckedIn(folder.path(), diskKey, pairing, offlineTransport())
                       : openStore(folder.path(), diskKey, std::nullopt, offlineTransport());
    }
    // Members are destroyed after this body has run, so the store finishes its work while its
    // folder still exists.
    ~Target() { waitUntilIdle(*store); }
    Snapshot& library() { return ClipboardStoreTestAccess::snapshot(*store); }
    // Gives the number of records that were brought in, which is 0 when the library already has
    // them all.
    int restore(const QByteArray& bytes)
    {
        return runUntilDone(store->restoreBackup(bytes, password), std::chrono::seconds(60));
    }
};

class Backup : public IntakeStore {
protected:
    void SetUp() override
    {
        IntakeStore::SetUp();
        // Opened with a pairing, because without one a credential stays in the history and never
        // reaches the Vault.
        open(pairing);
    }

    // Two items (one in a category), the category, a Vault item, a device check-in and a tombstone.
    void fillLibrary()
    {
        work = runUntilDone(store->edits().createCategory(QStringLiteral("Work"), true)).value();
        ASSERT_TRUE(runUntilDone(store->add(QStringLiteral("in work"), std::nullopt, QStringLiteral("Tests"),
                                            std::nullopt, false, work.id)));
        ASSERT_TRUE(addText(QStringLiteral("plain")));
        ASSERT_TRUE(addText(privateKeyText)); // sealed into the Vault
        ASSERT_TRUE(addText(QStringLiteral("deleted")));
        // The newest item comes first in clips(), so this removes the text added just before and
        // leaves its tombstone.
        ASSERT_TRUE(runUntilDone(store->edits().remove(store->clips().first())));
        Clip device = Clip::make(QStringLiteral("Laptop"), QStringLiteral("Linux"));
        // The record type is what makes this clip a device check-in rather than an ordinary item.
        device.recordType() = QStringLiteral("device");
        ASSERT_TRUE(runUntilDone(store->update(device)));
    }

    // The same library in a store whose device-owner check always fails.
    void reopenWithoutOwnerCheck()
    {
        // The old store is closed before the same folder is opened again.
        store.reset();
        Services refusing = services();
        refusing.deviceAuthenticator = [] {
            auto device = std::make_shared<ScriptedDeviceAuthenticator>();
            // The gate is failed before the authenticator is handed out, so an unlock cannot
            // succeed.
            device->gate->fail();
            return device;
        };
        store = openStore(folder.path(), diskKey, pairing, offlineTransport(), std::move(refusing));
    }

    QByteArray exportBackup() { return runUntilDone(store->makeBackup(password), std::chrono::seconds(60)); }

    Pairing pairing = makePairing();
    Clip work;
};

TEST_F(Backup, ExportThenRestoreIntoAFreshStore)
{
    fillLibrary();
    const QByteArray bytes = exportBackup();
    EXPECT_FALSE(store->vaultUnlocked());

    // What the file holds: no check-in, no tombstone, the Vault item opened.
    const ClipboardBackup backup = BackupCrypto::decode(bytes, password);
    // A category is a record too, with its name as its text, so "Work" is one of the four.
    QStringList expected{QStringLiteral("Work"), QStringLiteral("in work"), QStringLiteral("plain"),
                         privateKeyText};
    expected.sort();
    EXPECT_EQ(sortedTexts(backup.clips), expected);

    Target target;
    ASSERT_EQ(target.restore(bytes), 4);
    EXPECT_FALSE(target.store->vaultUnlocked());
    EXPECT_EQ(sortedTexts(target.store->clips()),
              (QStringList{QStringLiteral("in work"), QStringLiteral("plain")}));
    ASSERT_EQ(target.store->categories().size(), 1);
    EXPECT_EQ(target.store->categories().first().keepForever, true);
    EXPECT_EQ(target.library().pending.size(), 4); // queued for the target's relay

    const auto vault = std::find_if(target.library().clips.cbegin(), target.library().clips.cend(),
                                    [](const Clip& clip) { return clip.isVault(); });
    ASSERT_NE(vault, target.library().clips.cend());
    // The item opens with the target's key, not the source's: the restore sealed it again for the
    // library it entered.
    EXPECT_EQ(LockedClipCrypto::open(*vault, target.pairing.key).text, privateKeyText);

    EXPECT_EQ(target.restore(bytes), 0); // everything is there already
    EXPECT_FALSE(target.store->vaultUnlocked());
}

TEST_F(Backup, RestoredIdsGoAroundLocalTombstones)
{
    fillLibrary();
    const Clip inWork = *std::find_if(store->clips().cbegin(), store->clips().cend(),
                                      [&](const Clip& clip) { return clip.categoryID() == work.id; });
    Clip orphan = Clip::make(QStringLiteral("orphan"), QStringLiteral("Tests"));
    // No record has this id, and the restore must leave it as it stands rather than drop it.
    orphan.categoryID() = QStringLiteral("category-nobody-has");
    orphan.created = 1000;
    ASSERT_TRUE(runUntilDone(store->update(orphan)));
    const QByteArray bytes = exportBackup();

    Target target;
    // A tombstone with the id of the source's category makes that id taken on the target.
    Clip tombstone = work;
    tombstone.deleted = true;
    ASSERT_TRUE(runUntilDone(target.store->update(tombstone))); // the category was deleted on this device
    // Read before the restore, as the lower bound for the change time that the restore stamps on
    // its records.
    const double before = currentTime();
    // Five records: the category, the item in it, the plain text, the Vault item and the orphan.
    ASSERT_EQ(target.restore(bytes), 5);

    ASSERT_EQ(target.store->categories().size(), 1);
    const Clip category = target.store->categories().first();
    // The tombstone keeps its id, so the category comes in under a new one. The item "in work"
    // keeps its own id, and its link has to be moved to the new category.
    EXPECT_NE(category.id, work.id);
    EXPECT_EQ(category.id, category.id.toLower());
    const auto restored = [&](const QString& text) {
        return *std::find_if(target.store->clips().cbegin(), target.store->clips().cend(),
                             [&](const Clip& clip) { return clip.text == text; });
    };
    EXPECT_EQ(restored(QStringLiteral("in work")).id, inWork.id);
    EXPECT_EQ(restored(QStringLiteral("in work")).categoryID(), category.id);
    EXPECT_EQ(restored(QStringLiteral("orphan")).categoryID(), QStringLiteral("category-nobody-has"));
    // The creation time of 1000 comes through untouched, while the change time becomes that of the
    // restore.
    EXPECT_EQ(restored(QStringLiteral("orphan")).created, 1000);
    EXPECT_GE(restored(QStringLiteral("orphan")).modified, before);
}

TEST_F(Backup, BadFilesAndPasswordsChangeNothing)
{
    ASSERT_TRUE(addText(QStringLiteral("plain")));
    const QByteArray bytes = exportBackup();
    QByteArray damaged = bytes;
    // Replaces the middle character by A, or by B if it already is an A, so the file differs
    // whatever stood there while its length stays the same.
    damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';

    Target target;
    ASSERT_TRUE(
        runUntilDone(target.store->update(Clip::make(QStringLiteral("mine"), QStringLiteral("Tests")))));
    const Snapshot before = target.library();
    const QString cannotOpen =
        QStringLiteral("Cannot open this backup. Check its password and make sure the file is complete.");
    // A wrong password, a damaged character and a missing end all give the same sentence.
    EXPECT_EQ(failureOf(target.store->restoreBackup(bytes, QStringLiteral("wrong password!"))), cannotOpen);
    EXPECT_EQ(failureOf(target.store->restoreBackup(damaged, password)), cannotOpen);
    EXPECT_EQ(failureOf(target.store->restoreBackup(bytes.left(bytes.size() - 10), password)), cannotOpen);
    // The 1,025 characters take one byte each, one more than the 1,024 bytes a backup password may
    // have.
    EXPECT_EQ(failureOf(target.store->restoreBackup(bytes, QString(1025, u'p'))),
              QStringLiteral("Backup file or password is too large."));
    EXPECT_EQ(target.library().clips, before.clips);
    EXPECT_EQ(target.library().pending.size(), before.pending.size());
}

TEST_F(Backup, OneOversizedItemRestoresNothing)
{
    ClipboardBackup backup;
    backup.created = currentTime();
    // The oversized item comes second, so a restore that wrote records as it went would leave
    // "small" behind.
    backup.clips = {Clip::make(QStringLiteral("small"), QStringLiteral("Tests")),
                    Clip::make(QString(37 * 1024 * 1024, u'x'), QStringLiteral("Tests"))};
    // Encoded directly, because a capture would refuse a text of 37 MB and it could not get into a
    // backup that way.
    const QByteArray bytes = BackupCrypto::encode(backup, password);

    ASSERT_TRUE(addText(QStringLiteral("mine")));
    const Snapshot before = library();
    const QString file = QDir(folder.path()).filePath(QStringLiteral("vault.enc"));
    const QByteArray fileBefore = readAll(file);

    EXPECT_EQ(failureOf(store->restoreBackup(bytes, password)),
              QStringLiteral("A backup item exceeds the sync size limit. Nothing was restored."));
    EXPECT_EQ(library().clips, before.clips);
    EXPECT_EQ(library().pending.size(), before.pending.size());
    // The file on disk is compared byte for byte, so a refused restore may not even rewrite it.
    EXPECT_EQ(readAll(file), fileBefore);
    EXPECT_EQ(sortedTexts(store->clips()), QStringList{QStringLiteral("mine")});
}

TEST_F(Backup, VaultItemsCannotBeRestoredOnAnUnpairedDevice)
{
    ASSERT_TRUE(addText(privateKeyText));
    const QByteArray bytes = exportBackup();
    // False opens the store without a pairing, so there is no library key to seal the item with.
    Target unpaired(false);
    EXPECT_EQ(failureOf(unpaired.store->restoreBackup(bytes, password)),
              QStringLiteral("Sign in and unlock Vault to restore protected items."));
    EXPECT_TRUE(unpaired.library().clips.isEmpty());
    // The refusal is the restore's to show: the unlock's own reason does not linger in the store's error,
    // where every later alert would show it again.
    EXPECT_EQ(unpaired.store->error(), std::nullopt);
}

TEST_F(Backup, ExportWithoutVaultItemsAsksNoAuthenticationAndStillLocks)
{
    ASSERT_TRUE(addText(QStringLiteral("plain")));
    // Unlocked beforehand, to show that an export locks the Vault even when it had no need to open
    // it.
    ASSERT_TRUE(runUntilDone(store->unlockVault()));
    EXPECT_FALSE(exportBackup().isEmpty());
    EXPECT_FALSE(store->vaultUnlocked());

    reopenWithoutOwnerCheck(); // no Vault items: it exports all the same
    EXPECT_EQ(BackupCrypto::decode(exportBackup(), password).clips.size(), 1);
}

TEST_F(Backup, ExportRefusalsAndWeakPasswords)
{
    ASSERT_TRUE(addText(privateKeyText));
    reopenWithoutOwnerCheck();
    EXPECT_EQ(failureOf(store->makeBackup(password)),
              QStringLiteral("Unlock Vault to include its contents in the backup."));
    EXPECT_EQ(store->error(), std::nullopt); // the export's sentence alone, not the unlock's as well

    // Opened through the fixture again, where the unlock succeeds, so the weak password is what
    // gets refused this time.
    open(pairing);
    EXPECT_EQ(failureOf(store->makeBackup(QStringLiteral("short"))),
              QStringLiteral("Use a backup password of at least 12 characters (up to 1,024 bytes)."));
    EXPECT_FALSE(store->vaultUnlocked()); // locked once the records were collected
}

TEST_F(Backup, ADamagedVaultRecordIsLeftOutWithAWarning)
{
    ASSERT_TRUE(addText(privateKeyText));
    ASSERT_TRUE(runUntilDone(store->unlockVault()));
    // A Vault record whose item key was sealed under another library key: complete, but it never opens.
    Clip foreign = Clip::make(QStringLiteral("foreign secret"), QStringLiteral("Tests"));
    // Appended straight to the snapshot, because the store itself would seal the item under its
    // own pairing's key.
    library().clips.append(LockedClipCrypto::seal(foreign, VaultCrypto::randomKey()));

    const QByteArray bytes = exportBackup();
    EXPECT_EQ(sortedTexts(BackupCrypto::decode(bytes, password).clips), QStringList{privateKeyText});
    // One bad record does not fail the export: the rest is written, and what was left out is
    // reported through the store's error.
    EXPECT_EQ(store->error(), QStringLiteral("The backup was made without one Vault item that could not be "
                                             "decrypted. Your encrypted data has been preserved."));
    EXPECT_TRUE(stored(foreign.id)->isVault()); // the damaged record itself stays as it was
}

} // namespace
} // namespace quorvel
