// Repair of incomplete Vault records during an unlock, against the fake relay.

#include "VaultTestSupport.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Plants Vault records that lack their blob in a local library, puts copies of them on the relay,
// unlocks, and checks what the unlock made of the library, its file, the safety copies and the
// error shown. The fixture holds the relay and the current store; planting and putting both use
// that store's pairing, so a local record and its relay copy share one key and one room. A
// transport therefore has to be chosen before records are planted, and the relay has to be filled
// before the unlock. Tests of a failure take a snapshot first and compare with it afterwards.
const QString reloadFailed = QStringLiteral(
    "Vault could not reload its incomplete records. Check your connection and try again. Your local data is "
    "unchanged.");

// Only the blob is removed: the id and the sealed key stay. That is what sets an incomplete record
// apart from the tombstones below, which lose blob and key and are marked deleted.
Clip incompleteCopy(const Clip& complete)
{
    Clip incomplete = complete;
    incomplete.vaultBlob().reset();
    return incomplete;
}

Task<QByteArray> unreachable()
{
    throw AppError::message(QStringLiteral("The network connection was lost."));
    // Never reached, but it makes this function a coroutine. Without it the exception would be
    // thrown by the call itself instead of from within the task that the transport returns.
    co_return QByteArray();
}

// Holds a relay answer back until the gate opens. The gate and the request are taken by value, so
// the coroutine keeps both for as long as it is suspended.
Task<QByteArray> afterGate(std::shared_ptr<Gate> gate, Task<QByteArray> request)
{
    auto pass = passGate(gate);
    co_await std::move(pass);
    co_return co_await std::move(request);
}

struct Repair : ::testing::Test {
    FakeRelay relay;
    std::unique_ptr<VaultStore> vault;

    void SetUp() override
    {
        relay.start();
        useTransport(fakeRelayTransport(relay));
    }

    // Replaces the whole VaultStore, not just its transport. Whatever was planted before goes with
    // the old one, so call this before planting, and read the pairing again afterwards.
    void useTransport(RelayTransport transport)
    {
        vault.reset(); // the folder takes one store at a time
        vault = std::make_unique<VaultStore>(true, std::move(transport));
        relay.createRoom(vault->pairing.token);
    }

    // A complete Vault record of this library's key, and its incomplete local copy planted in the library.
    Clip plantIncomplete(const QString& text = QStringLiteral("secret"))
    {
        const Clip record = vaultItem(text, vault->pairing.key);
        vault->plant({incompleteCopy(record)});
        return record;
    }

    // Seals the record for the relay and returns the relay's sequence number, which the tests
    // compare with the revision the library keeps for that id.
    qint64 put(const Clip& record)
    {
        return relay.putRecord(vault->pairing.token, record.id,
                               SyncCodec::sealRecord(record, vault->pairing.key));
    }

    QStringList repairCopies() const
    {
        return QDir(vault->folder.path())
            .entryList({QStringLiteral("vault-before-repair-*")}, QDir::Files | QDir::Hidden);
    }

    // Returns the first record with the id in library order. An id can occur twice, as in the test
    // below, and then the later record is not seen here.
    std::optional<Clip> stored(const QString& id) const
    {
        for (const Clip& record : vault->library().clips) {
            if (record.id == id) {
                return record;
            }
        }
        return std::nullopt;
    }
};

// A library of an older file holds a deleted record of the same id after the incomplete one: the copy takes
// the place of the incomplete record, and the other record of the id stays where it is.
TEST_F(Repair, PutsTheCopyInThePlaceOfTheIncompleteRecordOfItsId)
{
    const Clip complete = vaultItem(QStringLiteral("secret"), vault->pairing.key);
    Clip deleted = complete;
    deleted.deleted = true;
    deleted.vaultBlob().reset();
    deleted.vaultKey().reset();
    const Clip plain = textItem(QStringLiteral("plain"));
    vault->plant({incompleteCopy(complete), plain, deleted});
    put(complete);

    ASSERT_TRUE(vault->unlock());
    // The comparison covers order as well as content: the copy has to land at index 0, before the
    // plain item, and the deleted record of the same id has to remain at index 2.
    EXPECT_EQ(vault->library().clips, (ClipList{complete, plain, deleted}));
    EXPECT_EQ(textsOf(vault->store->vaultClips()), QStringList{QStringLiteral("secret")});
    EXPECT_EQ(repairCopies().size(), 1);
    // The store is closed before the folder is opened again, so the next lines read what reached
    // the disk and not what was in memory.
    vault->store.reset();
    const auto reopened = openStore(vault->folder.path(), vault->diskKey, std::nullopt);
    EXPECT_EQ(ClipboardStoreTestAccess::snapshot(*reopened).clips, (ClipList{complete, plain, deleted}));
}

TEST_F(Repair, ReplacesIncompleteRecordsAfterASafetyCopy)
{
    // Five records are put below, so two per page make three pages: the first copy is on the
    // second page and the second copy on the third. The repair has to read on after its first
    // find.
    relay.setPageSize(2);
    const Clip first = plantIncomplete(QStringLiteral("first secret"));
    const Clip second = plantIncomplete(QStringLiteral("second secret"));
    const Clip plain = textItem(QStringLiteral("plain"));
    vault->plant({plain});
    const Snapshot before = vault->library();

    put(textItem(QStringLiteral("unrelated")));
    relay.putRecord(vault->pairing.token, newRecordId(),
                    QStringLiteral("not a sealed record")); // never opened
    const qint64 firstSeq = put(first);
    put(textItem(QStringLiteral("unrelated too")));
    const qint64 secondSeq = put(second);

    ASSERT_TRUE(vault->unlock());
    EXPECT_EQ(stored(first.id), first);
    EXPECT_EQ(stored(second.id), second);
    EXPECT_EQ(vault->library().revisions.value(first.id), firstSeq);
    EXPECT_EQ(vault->library().revisions.value(second.id), secondSeq);
    // The repair reads the relay's events but must not move the sync cursor, or a later sync would
    // skip the unrelated records it passed over.
    EXPECT_EQ(vault->library().cursor, before.cursor);
    // The copies came from the relay, so putting them in the library must not queue them to be
    // sent back.
    EXPECT_TRUE(vault->library().pending.isEmpty());
    EXPECT_EQ(textsOf(vault->store->vaultClips()).size(), 2);
    EXPECT_FALSE(vault->store->error().has_value());

    // The repaired library is on disk, and the library as it was is kept beside it.
    EXPECT_EQ(vault->store->file(), QDir(vault->folder.path()).filePath(QStringLiteral("vault.enc")));
    const QStringList copies = repairCopies();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^vault-before-repair-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}"
                                          "\\.enc$"))
            .match(copies.first())
            .hasMatch());
    QFile copy(QDir(vault->folder.path()).filePath(copies.first()));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // The safety copy is encrypted with the library's disk key, so it has to be opened before its
    // records can be compared.
    const Snapshot saved = decodeRecord<Snapshot>(
        VaultCrypto::open(QString::fromUtf8(copy.readAll()), vault->diskKey, QStringLiteral("local")));
    EXPECT_EQ(saved.clips, before.clips);
    const ClipList repaired = vault->library().clips;
    vault->store.reset();
    const auto reopened = openStore(vault->folder.path(), vault->diskKey, std::nullopt);
    EXPECT_EQ(ClipboardStoreTestAccess::snapshot(*reopened).clips, repaired);
}

TEST_F(Repair, FailuresLeaveTheLibraryAsItWas)
{
    struct Case {
        const char* name;
        // Runs before the record is planted, because a case may replace the store.
        std::function<void(Repair&)> arrange;
    };
    const QList<Case> cases = {
        {"relay unreachable",
         [](Repair& r) {
             r.useTransport([](QString, std::optional<QByteArray>, Pairing) { return unreachable(); });
         }},
        {"relay refuses",
         [](Repair& r) { r.relay.failNext(QStringLiteral("/v1/events"), FakeFault::status(500)); }},
        {"cursor does not advance",
         [](Repair& r) { r.relay.failNext(QStringLiteral("/v1/events"), FakeRelay::stuckCursorPage()); }},
        {"malformed page",
         [](Repair& r) { r.relay.failNext(QStringLiteral("/v1/events"), FakeRelay::badEventPage()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useTransport(fakeRelayTransport(relay));
        c.arrange(*this);
        const Clip record = plantIncomplete();
        put(textItem(QStringLiteral("unrelated"))); // so that a page has more to read
        put(record);
        const Snapshot before = vault->library();
        // The file is compared as well as the library in memory, since a failed repair could
        // restore one and leave the other changed.
        const QByteArray fileBefore = vault->fileBytes();

        EXPECT_FALSE(vault->unlock());
        EXPECT_EQ(vault->store->error(), reloadFailed);
        EXPECT_TRUE(vault->isLocked());
        EXPECT_EQ(vault->library().clips, before.clips);
        EXPECT_EQ(vault->library().revisions, before.revisions);
        EXPECT_EQ(vault->fileBytes(), fileBefore);
        EXPECT_TRUE(repairCopies().isEmpty());
        relay.reset();
    }
}

TEST_F(Repair, ChoosesWhichCopiesToUse)
{
    struct Case {
        const char* name;
        std::function<void(Repair&, const Clip& record, qint64 seq)> arrange;
        bool replaced;
    };
    const QList<Case> cases = {
        {"unsent local change wins",
         [](Repair& r, const Clip& record, qint64) {
             ClipboardStoreTestAccess::enqueue(*r.vault->store, incompleteCopy(record), std::nullopt);
         },
         false},
        {"library knows a newer version",
         [](Repair& r, const Clip& record, qint64 seq) {
             // If the relay's copy has number 5, the library claims to know 6: the copy is older
             // and must not be used. The next case sets 5 itself, and an equal number is accepted.
             ClipboardStoreTestAccess::snapshot(*r.vault->store).revisions.insert(record.id, seq + 1);
         },
         false},
        {"library knows the same version",
         [](Repair& r, const Clip& record, qint64 seq) {
             ClipboardStoreTestAccess::snapshot(*r.vault->store).revisions.insert(record.id, seq);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useTransport(fakeRelayTransport(relay));
        const Clip record = plantIncomplete();
        const qint64 seq = put(record);
        c.arrange(*this, record, seq);
        ClipboardStoreTestAccess::save(*vault->store);

        // The result is left unchecked: the cases are about which record ends up in the library,
        // and in two of them the incomplete one stays.
        vault->unlock();
        EXPECT_EQ(stored(record.id) == record, c.replaced);
        EXPECT_EQ(repairCopies().size(), c.replaced ? 1 : 0);
        relay.reset();
    }
}

// Without a complete copy on the relay nothing is written; the unlock goes on and names the record that
// cannot be opened, while the rest of the Vault opens.
TEST_F(Repair, WithoutACompleteCopyTheUnlockReportsTheRecord)
{
    const Clip lost = plantIncomplete(QStringLiteral("lost"));
    const Clip kept = vaultItem(QStringLiteral("kept"), vault->pairing.key);
    vault->plant({kept});
    put(incompleteCopy(lost)); // the relay only has the incomplete version too
    const QByteArray fileBefore = vault->fileBytes();

    // The unlock succeeds although an error is shown: a missing copy is reported for that record,
    // while a relay failure keeps the whole Vault locked.
    EXPECT_TRUE(vault->unlock());
    EXPECT_TRUE(repairCopies().isEmpty());
    EXPECT_EQ(vault->fileBytes(), fileBefore);
    EXPECT_EQ(textsOf(vault->store->vaultClips()), QStringList{QStringLiteral("kept")});
    ASSERT_EQ(vault->store->damagedVaultRecords().size(), 1);
    EXPECT_EQ(vault->store->damagedVaultRecords().first().id, lost.id);
    EXPECT_TRUE(vault->store->error().has_value());
}

TEST_F(Repair, TheLatestCompleteCopyWinsOverLaterUnusableOnes)
{
    // The relay has to keep superseded versions here, because the copy to be found is followed by
    // two later events of the same id.
    relay.setKeepFullLog(true);
    const Clip first = plantIncomplete(QStringLiteral("version one"));
    put(first);
    Clip plain = Clip::make(QStringLiteral("version two"), QStringLiteral("Tests"));
    // The same id makes this a second version of the planted record and not another record.
    plain.id = first.id;
    plain.pinned = true;
    const Clip newer = LockedClipCrypto::seal(plain, vault->pairing.key);
    const qint64 newerSeq = put(newer);
    Clip tombstone = newer;
    tombstone.deleted = true;
    tombstone.vaultBlob().reset();
    tombstone.vaultKey().reset();
    put(tombstone);
    put(incompleteCopy(newer));

    ASSERT_TRUE(vault->unlock());
    EXPECT_EQ(stored(first.id), newer);
    // The revision is that of the copy used, not of the last event seen. If the four puts were
    // numbered 1 to 4, the library would end at 2, as 3 is the tombstone and 4 has no blob.
    EXPECT_EQ(vault->library().revisions.value(first.id), newerSeq);
    EXPECT_EQ(textsOf(vault->store->vaultClips()), QStringList{QStringLiteral("version two")});
}

TEST_F(Repair, ALockWhileAPageIsFetchedEndsItSilently)
{
    auto gate = std::make_shared<Gate>();
    const RelayTransport inner = fakeRelayTransport(relay);
    useTransport([gate, inner](QString path, std::optional<QByteArray> body, Pairing config) {
        return afterGate(gate, inner(std::move(path), std::move(body), std::move(config)));
    });
    const Clip record = plantIncomplete();
    put(record);
    const Snapshot before = vault->library();

    std::optional<bool> result;
    // Started in the background because the test has to act while the unlock is suspended. The
    // result stays empty until the unlock ends, which tells a pending unlock from a refused one.
    spawn(recordUnlock(vault->store.get(), &result));
    // One arrival shows that the repair's request is waiting at the gate. Locking sooner could end
    // the unlock before it had asked for a page, and opening the gate first could let the repair
    // finish.
    spinUntil([&] { return gate->arrivals == 1; });
    vault->store->lockVault();
    gate->open();
    spinUntil([&] { return result.has_value(); });

    EXPECT_FALSE(*result);
    EXPECT_FALSE(vault->store->error().has_value());
    EXPECT_TRUE(vault->isLocked());
    EXPECT_EQ(vault->library().clips, before.clips);
    EXPECT_TRUE(repairCopies().isEmpty());
}

TEST_F(Repair, ASaveFailureRestoresTheLibraryAndKeepsTheSafetyCopy)
{
    const Clip record = plantIncomplete();
    put(record);
    const Snapshot before = vault->library();
    // The library file cannot be replaced any more: a folder stands in its place.
    ASSERT_TRUE(QFile::remove(vault->store->file()));
    // The safety copy has a file name of its own, so it can still be written; only the later save
    // of the library meets the folder and fails.
    ASSERT_TRUE(QDir().mkdir(vault->store->file()));

    EXPECT_FALSE(vault->unlock());
    EXPECT_EQ(vault->store->error(), reloadFailed);
    EXPECT_TRUE(vault->isLocked());
    EXPECT_EQ(vault->library().clips, before.clips);
    EXPECT_EQ(vault->library().revisions, before.revisions);
    // The copy was written before the save failed and is not removed when the library in memory is
    // put back.
    EXPECT_EQ(repairCopies().size(), 1);
}

} // namespace
} // namespace quorvel
