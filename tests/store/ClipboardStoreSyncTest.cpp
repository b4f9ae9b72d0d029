// Two devices, each with its own folder and keys, paired through one fake relay.

#include "StoreTestSupport.h"

#include "platform/FileOperations.h"
#include "platform/MemorySecretStore.h"
#include "records/RetentionPolicy.h"
#include "records/SecureStorage.h"
#include "store/LibraryFile.h"
#include "store/PageMerge.h"
#include "store/SyncCodec.h"
#include "support/ProgramLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

QStringList texts(const ClipList& clips)
{
    QStringList result;
    for (const Clip& clip : clips) {
        result.append(clip.text);
    }
    return result;
}

class TwoDevices : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        relay.setLongPollLimit(50ms);
        relay.start();
        relay.createRoom(pairing.token);
        a = std::make_unique<Device>(pairing, fakeRelayTransport(relay));
        b = std::make_unique<Device>(pairing, fakeRelayTransport(relay));
    }
    void TearDown() override
    {
        waitUntilIdle(*a->store);
        waitUntilIdle(*b->store);
        relay.stop();
    }

    bool hosted() const { return GetParam(); }

    // An item that both devices hold in step.
    Clip sharedItem()
    {
        const Clip item = textItem(QStringLiteral("original"));
        EXPECT_TRUE(runUntilDone(a->store->update(item)));
        converge();
        return item;
    }
    static Clip editedCopy(Clip item, const QString& text)
    {
        item.text = text;
        return item;
    }
    QString recordsPath() const
    {
        return hosted() ? QStringLiteral("/rest/v1/rpc/quorvel_put") : QStringLiteral("/v1/records");
    }
    QString eventsPath() const
    {
        return hosted() ? QStringLiteral("/rest/v1/rpc/quorvel_events") : QStringLiteral("/v1/events");
    }
    QString expirePath() const
    {
        return hosted() ? QStringLiteral("/rest/v1/rpc/quorvel_expire") : QStringLiteral("/v1/expire");
    }

    // Syncs both devices until neither has anything queued, at most a few rounds.
    void converge()
    {
        for (int round = 0; round < 4; ++round) {
            a->sync();
            b->sync();
            if (a->store->pendingCount() == 0 && b->store->pendingCount() == 0) {
                a->sync();
                return;
            }
        }
    }

    void expectSameLibrary()
    {
        EXPECT_EQ(a->store->clips(), b->store->clips());
        EXPECT_EQ(a->store->categories(), b->store->categories());
        EXPECT_EQ(a->store->pendingCount(), 0);
        EXPECT_EQ(b->store->pendingCount(), 0);
    }

    FakeRelay relay;
    Pairing pairing = makePairing(GetParam());
    std::unique_ptr<Device> a;
    std::unique_ptr<Device> b;
};

TEST_P(TwoDevices, ItemsEditsDeletionsAndCategoriesConverge)
{
    Clip category = Clip::make(QStringLiteral("Work"), QStringLiteral("Quorvel"));
    category.recordType() = QStringLiteral("category");
    category.keepForever = true;
    ASSERT_TRUE(runUntilDone(a->store->update(category)));
    Clip first = textItem(QStringLiteral("first"));
    first.categoryID() = category.id;
    ASSERT_TRUE(runUntilDone(a->store->update(first)));
    const Clip second = textItem(QStringLiteral("second"));
    ASSERT_TRUE(runUntilDone(a->store->update(second)));
    converge();
    EXPECT_EQ(texts(b->store->clips()), texts(a->store->clips()));
    EXPECT_EQ(texts(b->store->categories()), QStringList{QStringLiteral("Work")});

    Clip edited = second;
    edited.text = QStringLiteral("second, edited on B");
    edited.modified = currentTime();
    ASSERT_TRUE(runUntilDone(b->store->update(edited)));
    ASSERT_TRUE(runUntilDone(b->store->update(RetentionPolicy::tombstone(first))));
    // Text copied from a file saved with a byte-order mark begins with U+FEFF and keeps it on the way.
    const QString thirdText = QChar(0xFEFF) + QStringLiteral("third from B");
    const Clip third = textItem(thirdText);
    ASSERT_TRUE(runUntilDone(b->store->update(third)));
    converge();

    expectSameLibrary();
    EXPECT_EQ(texts(a->store->clips()), (QStringList{thirdText, QStringLiteral("second, edited on B")}));
    EXPECT_EQ(a->store->status(), QStringLiteral("Synced · encrypted"));
    EXPECT_EQ(a->store->syncState(a->store->clips().first()), QStringLiteral("Synced"));
    EXPECT_TRUE(a->store->lastSynced().has_value());

    // Restarting a device keeps what it synced, including the cursor.
    const ClipList synced = a->store->clips();
    const qint64 cursor = a->store->snapshot().cursor;
    waitUntilIdle(*a->store);
    a->store.reset();
    a->store = a->reopen(pairing);
    EXPECT_EQ(a->store->clips(), synced);
    EXPECT_EQ(a->store->snapshot().cursor, cursor);
}

// The library a device's files hold as a crash would leave them: the checkpoint and its journal, read
// apart from the running store.
Snapshot filesOf(const Device& device)
{
    QTemporaryDir copy;
    for (const QString& name : {QStringLiteral("vault.enc"), QStringLiteral("vault.journal")}) {
        QFile::copy(QDir(device.folder.path()).filePath(name), QDir(copy.path()).filePath(name));
    }
    LibraryFile file(copy.path(), device.diskKey);
    return file.read().value_or(Snapshot());
}

QStringList mutationIds(const QList<Mutation>& outbox)
{
    QStringList ids;
    for (const Mutation& change : outbox) {
        ids.append(change.mutation);
    }
    return ids;
}

// Pushes and pages set the revisions one by one: the journal holds each of them, and the library's table is
// its own, never shared with a copy that the next revision set would have to copy whole.
TEST_P(TwoDevices, RevisionsReachTheJournalOneByOneWithoutCopyingTheTable)
{
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(runUntilDone(a->store->update(textItem(QStringLiteral("item %1").arg(i)))));
    }
    converge();
    sharedItem(); // once more, over the revisions the first round set
    for (Device* device : {a.get(), b.get()}) {
        const Snapshot& library = device->store->snapshot();
        ASSERT_EQ(library.revisions.size(), 6); // four items and both check-ins
        EXPECT_TRUE(library.revisions.isDetached());
        const Snapshot written = filesOf(*device);
        EXPECT_EQ(written.revisions, library.revisions);
        EXPECT_EQ(written.cursor, library.cursor);
    }
}

// A paired category removal queues the relay copy of every record it writes, sealed off the main thread:
// the outbox holds them in the order written, each opening to the record the library holds, the journal
// holds the same outbox, and the other device receives them. A removal whose write fails queues nothing.
TEST_P(TwoDevices, APairedCategoryRemovalQueuesEachRecordSealedAndAFailedOneQueuesNothing)
{
    Clip category = Clip::make(QStringLiteral("Work"), QStringLiteral("Quorvel"));
    category.recordType() = QStringLiteral("category");
    ASSERT_TRUE(runUntilDone(a->store->update(category)));
    for (int i = 0; i < 3; ++i) {
        Clip member = textItem(QStringLiteral("member %1").arg(i));
        member.categoryID() = category.id;
        ASSERT_TRUE(runUntilDone(a->store->update(member)));
    }
    ASSERT_TRUE(runUntilDone(a->store->update(textItem(QStringLiteral("outside")))));
    converge();
    waitUntilIdle(*a->store);
    a->store->setPaused(true); // the test decides when the outbox goes out
    const Snapshot before = a->store->snapshot();

    const QString journal = QDir(a->folder.path()).filePath(QStringLiteral("vault.journal"));
    ASSERT_TRUE(QFile::rename(journal, journal + QStringLiteral(".saved")));
    ASSERT_TRUE(QDir().mkdir(journal)); // the change cannot be appended
    runUntilDone(a->store->edits().removeCategory(category));
    EXPECT_TRUE(a->store->error().has_value());
    EXPECT_EQ(a->store->snapshot().clips, before.clips);
    EXPECT_EQ(mutationIds(a->store->snapshot().pending), mutationIds(before.pending));
    ASSERT_TRUE(QDir().rmdir(journal));
    ASSERT_TRUE(QFile::rename(journal + QStringLiteral(".saved"), journal));

    runUntilDone(a->store->edits().removeCategory(category));
    const Snapshot& removed = a->store->snapshot();
    QStringList written;
    for (qsizetype i = removed.clips.size() - 4; i < removed.clips.size(); ++i) {
        written.append(removed.clips.at(i).text);
    }
    // The category's deletion, then its members as the lists show them, newest first.
    EXPECT_EQ(written, (QStringList{"", "member 2", "member 1", "member 0"}));
    ASSERT_EQ(removed.pending.size(), 4);
    for (qsizetype i = 0; i < removed.pending.size(); ++i) {
        const Mutation& change = removed.pending.at(i);
        const Clip& record = removed.clips.at(removed.clips.size() - 4 + i);
        EXPECT_EQ(change.id, record.id);
        EXPECT_EQ(SyncCodec::prepareChange(change, pairing.key).record, record);
    }
    const Snapshot files = filesOf(*a);
    EXPECT_EQ(files.clips, removed.clips); // written from the JSON their relay copies were sealed from
    EXPECT_EQ(mutationIds(files.pending), mutationIds(removed.pending));
    for (qsizetype i = 0; i < files.pending.size(); ++i) {
        EXPECT_EQ(files.pending.at(i).blob, removed.pending.at(i).blob);
    }

    a->store->setPaused(false);
    converge();
    expectSameLibrary();
    EXPECT_TRUE(b->store->categories().isEmpty());
}

TEST_P(TwoDevices, QueuedLocalChangeWinsOverIncoming)
{
    const Clip shared = textItem(QStringLiteral("shared"));
    ASSERT_TRUE(runUntilDone(a->store->update(shared)));
    converge();

    Clip fromA = shared;
    fromA.text = QStringLiteral("A's version");
    ASSERT_TRUE(runUntilDone(a->store->update(fromA)));
    a->sync();
    Clip fromB = shared;
    fromB.text = QStringLiteral("B's version");
    ASSERT_TRUE(b->quietUpdate(fromB));
    // B pulls A's version while its own edit is queued: B keeps its edit, then pushes it.
    relay.failNext(recordsPath(), FakeFault::status(500));
    b->sync();
    EXPECT_EQ(texts(b->store->clips()), QStringList{QStringLiteral("B's version")});
    EXPECT_EQ(b->store->snapshot().revisions.value(shared.id), relay.room(pairing.token)->head);
    converge();
    expectSameLibrary();
    EXPECT_EQ(texts(a->store->clips()), QStringList{QStringLiteral("B's version")});
}

TEST_P(TwoDevices, StatusWordsOfAPass)
{
    ASSERT_TRUE(a->sync());
    EXPECT_EQ(a->store->status(), QStringLiteral("Synced · encrypted"));
    EXPECT_FALSE(a->store->lastSyncError().has_value());

    ASSERT_TRUE(a->quietUpdate(textItem(QStringLiteral("one"))));
    relay.failNext(recordsPath(), FakeFault::status(500), 100);
    EXPECT_TRUE(a->sync());
    EXPECT_EQ(a->store->status(), QStringLiteral("Changes queued · not sent"));
    EXPECT_EQ(
        a->store->lastSyncError(),
        QStringLiteral("The sync server failed (HTTP 500). Your changes are saved locally. Retry sync."));
    EXPECT_EQ(a->store->syncState(a->store->clips().first()), QStringLiteral("Retry queued"));

    relay.failNext(eventsPath(), FakeFault::drop(), 100);
    EXPECT_FALSE(a->sync());
    EXPECT_EQ(a->store->status(), QStringLiteral("Offline · changes saved"));
    EXPECT_EQ(
        a->store->lastSyncError(),
        QStringLiteral("The sync server failed (HTTP 500). Your changes are saved locally. Retry sync."));

    relay.clearFaults();
    EXPECT_TRUE(a->sync());
    EXPECT_EQ(a->store->status(), QStringLiteral("Synced · encrypted"));
    EXPECT_EQ(a->store->pendingCount(), 0);
}

// A failed pass leaves its cause in the sync log, beyond the sentence on screen: the kind of failure and
// the network error's code, and the pass's own line saying it failed.
TEST_P(TwoDevices, AFailedPassLogsItsCauseUnderTheSyncCategory)
{
    ASSERT_TRUE(a->sync());
    const qsizetype before = test::ProgramLog::text().size();
    relay.failNext(eventsPath(), FakeFault::drop(), 100);
    EXPECT_FALSE(a->sync());
    ASSERT_TRUE(a->store->lastSyncError().has_value());

    const QString logged = test::ProgramLog::text().mid(before);
    const QString cause =
        QStringLiteral("quorvel.sync: Sync pass failed: %1 (quorvel::TransportError, network error ")
            .arg(*a->store->lastSyncError());
    EXPECT_TRUE(logged.contains(cause)) << logged.toStdString();
    EXPECT_TRUE(logged.contains(QRegularExpression(
        QStringLiteral("quorvel.sync: Sync pass: 0 events pulled, 0 changes pushed, \\d+ ms, failed"))))
        << logged.toStdString();
}

// A sync that keeps failing says so once, when it starts to (with the download's failure beside the push's),
// and once more when it works again: offline, a pass every minute would otherwise fill the log all day.
TEST_P(TwoDevices, ASyncThatKeepsFailingIsLoggedWhenItStartsAndWhenItRecovers)
{
    ASSERT_TRUE(a->sync());
    ASSERT_TRUE(a->quietUpdate(textItem(QStringLiteral("unsent"))));
    const qsizetype before = test::ProgramLog::text().size();
    const qsizetype warningsBefore = test::ProgramLog::warnings().size();
    relay.failNext(recordsPath(), FakeFault::status(500), 100);
    relay.failNext(eventsPath(), FakeFault::drop(), 100);
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_FALSE(a->sync());
    }
    ASSERT_TRUE(a->store->lastSyncError().has_value());
    const QStringList warnings =
        test::ProgramLog::warnings().mid(warningsBefore).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(warnings.size(), 1) << warnings.join(u'\n').toStdString();
    EXPECT_TRUE(warnings.first().startsWith(
        QStringLiteral(
            "quorvel.sync: Sync pass failed: %1 (quorvel::AppError; downloading the relay's changes "
            "failed too: ")
            .arg(*a->store->lastSyncError())))
        << warnings.first().toStdString();
    // The one change still waiting is counted in the form that agrees with its number.
    EXPECT_TRUE(warnings.first().endsWith(QStringLiteral("; 1 change waiting to be sent)")))
        << warnings.first().toStdString();

    relay.clearFaults();
    EXPECT_TRUE(a->sync());
    EXPECT_EQ(test::ProgramLog::text().mid(before).count(QStringLiteral("quorvel.sync: Sync works again")),
              1);
    EXPECT_EQ(test::ProgramLog::warnings().mid(warningsBefore).split(u'\n', Qt::SkipEmptyParts).size(),
              1); // nothing more to warn of
}

TEST_P(TwoDevices, GuardsLeaveTheWordsAlone)
{
    a->store->setPaused(true);
    EXPECT_FALSE(a->sync());
    EXPECT_EQ(a->store->status(), QStringLiteral("Local clipboard"));
    a->store->setPaused(false);

    Device local(std::nullopt, fakeRelayTransport(relay));
    EXPECT_FALSE(local.sync());
    EXPECT_EQ(local.store->status(), QStringLiteral("Local clipboard"));
    EXPECT_EQ(relay.requests().size(), 0);
}

TEST_P(TwoDevices, ConvergeAfterServerErrorsAndDroppedConnections)
{
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(runUntilDone(a->store->update(textItem(QStringLiteral("item %1").arg(i)))));
    }
    waitUntilIdle(*a->store);
    relay.failCall(recordsPath(), relay.callCount(recordsPath()) + 2, FakeFault::status(500));
    relay.failCall(recordsPath(), relay.callCount(recordsPath()) + 4, FakeFault::drop());
    relay.failCall(eventsPath(), relay.callCount(eventsPath()) + 1, FakeFault::drop());
    relay.failCall(eventsPath(), relay.callCount(eventsPath()) + 3, FakeFault::status(502));
    for (int round = 0; round < 6; ++round) {
        a->sync();
        b->sync();
    }
    expectSameLibrary();
    EXPECT_EQ(b->store->clips().size(), 6);
}

TEST_P(TwoDevices, ConflictOnPushKeepsTheEditAndSendsItAfterTheRepull)
{
    const Clip item = sharedItem();

    const Clip edited = editedCopy(item, QStringLiteral("edited on A"));
    ASSERT_TRUE(a->quietUpdate(edited));
    relay.failNext(recordsPath(), FakeFault::status(409));
    EXPECT_TRUE(a->sync());
    // The edit survived the re-read of the history and waits for the next push.
    EXPECT_EQ(texts(a->store->clips()), QStringList{QStringLiteral("edited on A")});
    EXPECT_EQ(a->store->pendingCount(), 1);
    EXPECT_FALSE(a->store->snapshot().pending.first().expectedSeq.has_value());

    converge();
    expectSameLibrary();
    EXPECT_EQ(texts(b->store->clips()), QStringList{QStringLiteral("edited on A")});
}

TEST_P(TwoDevices, AnEditMadeDuringARefusedPushWinsOverTheRefusedOne)
{
    // The newer edit comes while the refused push is out, or right after the refusal is checkpointed; in
    // both cases the refused older edit must not come back over it.
    for (const bool afterRefusal : {false, true}) {
        SCOPED_TRACE(afterRefusal ? "after the refusal" : "while the push is out");
        const Clip item = textItem(QStringLiteral("original"));
        ASSERT_TRUE(runUntilDone(a->store->update(item)));
        converge();

        Clip newer = item;
        newer.text = QStringLiteral("newer edit");
        ClipboardStore* store = nullptr;
        bool armed = false;
        // Started, not awaited: the pass holds the library's write lock while it checkpoints the refusal.
        std::shared_ptr<detail::Outcome<bool>> edit;
        const auto editOnce = [&] {
            if (armed) {
                armed = false;
                edit = startTask(store->update(newer));
            }
        };
        const RelayTransport forward = fakeRelayTransport(relay);
        RelayTransport transport = [&](QString path, std::optional<QByteArray> body, Pairing config) {
            if (body && !afterRefusal) {
                editOnce();
            }
            return forward(std::move(path), std::move(body), std::move(config));
        };
        Device c(pairing, transport);
        store = c.store.get();
        c.sync();
        QObject::connect(&store->parts().library(), &Library::pendingCountChanged, store, [&] {
            if (afterRefusal && store->pendingCount() == 0) {
                editOnce();
            }
        });

        Clip older = item;
        older.text = QStringLiteral("older edit");
        ASSERT_TRUE(c.quietUpdate(older));
        armed = true;
        relay.failNext(recordsPath(), FakeFault::status(409));
        EXPECT_TRUE(c.sync());
        EXPECT_FALSE(armed);
        ASSERT_TRUE(edit && edit->isSet());
        EXPECT_TRUE(edit->take());
        // An edit written after the push phase ended goes out with the next pass.
        c.sync();
        converge();
        c.sync();
        EXPECT_EQ(texts(c.store->clips()), QStringList{QStringLiteral("newer edit")});
        EXPECT_EQ(texts(b->store->clips()), QStringList{QStringLiteral("newer edit")});
        ASSERT_TRUE(runUntilDone(a->store->update(RetentionPolicy::tombstone(item))));
        converge();
    }
}

TEST_P(TwoDevices, AnEditRefusedByAConflictSurvivesAStopDuringTheReRead)
{
    const Clip item = sharedItem();

    // Device C stops (as by a crash or power loss) while the history is being read again: what a restart
    // finds is the library's files (checkpoint and journal) at that moment.
    QTemporaryDir afterStop;
    bool pushed = false;
    bool stopped = false;
    const RelayTransport forward = fakeRelayTransport(relay);
    Device c(pairing, forward);
    c.sync(); // its first pass sends the device's check-in
    RelayTransport transport = [&](QString path, std::optional<QByteArray> body, Pairing config) {
        if (body) {
            pushed = true;
        } else if (pushed && !stopped) {
            stopped = true;
            for (const QString& name : {QStringLiteral("vault.enc"), QStringLiteral("vault.journal")}) {
                QFile::copy(QDir(c.folder.path()).filePath(name), QDir(afterStop.path()).filePath(name));
            }
        }
        return forward(std::move(path), std::move(body), std::move(config));
    };
    c.store.reset();
    c.store = openStore(c.folder.path(), c.diskKey, pairing, transport, c.services);
    c.sync();
    const Clip edited = editedCopy(item, QStringLiteral("edited on C"));
    ASSERT_TRUE(c.quietUpdate(edited));
    relay.failNext(recordsPath(), FakeFault::status(409));
    c.sync();
    ASSERT_TRUE(stopped);

    auto restarted = openStore(afterStop.path(), c.diskKey, pairing, fakeRelayTransport(relay), c.services);
    EXPECT_EQ(restarted->unpairRefusal(), QStringLiteral("Sync your unsent changes before signing out."));
    EXPECT_TRUE(runUntilDone(restarted->sync(false), 60s));
    waitUntilIdle(*restarted);
    EXPECT_EQ(texts(restarted->clips()), QStringList{QStringLiteral("edited on C")});
    EXPECT_EQ(restarted->pendingCount(), 1);
    EXPECT_TRUE(runUntilDone(restarted->sync(false), 60s));
    converge();
    EXPECT_EQ(texts(b->store->clips()), QStringList{QStringLiteral("edited on C")});
}

TEST_P(TwoDevices, AChangeWhoseAnswerWasLostConvergesAfterANewerWriteFromAnotherDevice)
{
    const Clip item = sharedItem();

    // A's push is applied by the relay, but A never hears of it, twice; meanwhile B writes the item anew.
    const Clip fromA = editedCopy(item, QStringLiteral("edited on A"));
    ASSERT_TRUE(a->quietUpdate(fromA));
    relay.failNext(recordsPath(), FakeFault::lostAnswer());
    a->sync();
    const Clip fromB = editedCopy(item, QStringLiteral("edited on B"));
    ASSERT_TRUE(b->quietUpdate(fromB));
    b->sync();
    relay.failNext(recordsPath(), FakeFault::lostAnswer());
    a->sync();
    EXPECT_EQ(a->store->pendingCount(), 1);

    // The relay recognises the change and answers with its old sequence, older than B's write.
    converge();
    expectSameLibrary();
    EXPECT_EQ(texts(b->store->clips()), QStringList{QStringLiteral("edited on A")});
    EXPECT_EQ(a->store->snapshot().revisions.value(item.id), b->store->snapshot().revisions.value(item.id));
}

TEST_P(TwoDevices, AnUnexpectedErrorInAPassDoesNotBlockTheNextOne)
{
    bool broken = true;
    const RelayTransport forward = fakeRelayTransport(relay);
    RelayTransport transport = [&](QString path, std::optional<QByteArray> body, Pairing config) {
        if (broken) {
            throw 42; // not a std::exception: nothing in the pass expects it
        }
        return forward(std::move(path), std::move(body), std::move(config));
    };
    Device c(pairing, transport);
    ASSERT_TRUE(c.quietUpdate(textItem(QStringLiteral("queued"))));
    EXPECT_ANY_THROW(runUntilDone(c.store->sync(false)));
    EXPECT_FALSE(c.store->busy());

    broken = false;
    EXPECT_TRUE(c.sync());
    EXPECT_EQ(c.store->pendingCount(), 0);
}

TEST_P(TwoDevices, ConflictFromAStaleExpectedSequence)
{
    const Clip item = textItem(QStringLiteral("v1"));
    ASSERT_TRUE(runUntilDone(a->store->update(item)));
    converge();
    const Clip fromB = editedCopy(item, QStringLiteral("v2 from B"));
    ASSERT_TRUE(runUntilDone(b->store->update(fromB)));
    b->sync();

    // A writes on top of the revision it knew, which the relay has moved past.
    const Clip fromA = editedCopy(item, QStringLiteral("v3 from A"));
    const qint64 stale = a->store->snapshot().revisions.value(item.id);
    ASSERT_TRUE(a->quietUpdate(fromA, stale));
    converge();
    expectSameLibrary();
    EXPECT_EQ(texts(b->store->clips()), QStringList{QStringLiteral("v3 from A")});
}

TEST_P(TwoDevices, FullRelayReclaimsTheOldestUnpinnedItems)
{
    Clip pinned = textItem(QStringLiteral("pinned forever"));
    pinned.pinned = true;
    pinned.created = 1;
    ASSERT_TRUE(runUntilDone(a->store->update(pinned)));
    for (int i = 0; i < 4; ++i) {
        Clip item = textItem(QString(2000, QLatin1Char('a' + i)));
        item.created = 10 + i;
        ASSERT_TRUE(runUntilDone(a->store->update(item)));
    }
    converge();
    const qint64 used = relay.room(pairing.token)->bytes;
    relay.setRoomByteLimit(used + 1000);

    Clip newest = textItem(QString(2000, QLatin1Char('z')));
    ASSERT_TRUE(runUntilDone(b->store->update(newest)));
    converge();

    expectSameLibrary();
    const QStringList kept = texts(a->store->clips());
    EXPECT_TRUE(kept.contains(QStringLiteral("pinned forever")));
    EXPECT_TRUE(kept.contains(QString(2000, QLatin1Char('z'))));
    EXPECT_FALSE(kept.contains(QString(2000, QLatin1Char('a')))); // the oldest went first
    EXPECT_GE(relay.callCount(expirePath()), 1);
}

// Items leave only by deletion or by reclaiming relay space, never by age: an item from 1970 goes through
// the retention step, sync passes and a restart on both devices untouched.
TEST_P(TwoDevices, AgeAloneRemovesNothing)
{
    Clip ancient = textItem(QStringLiteral("from 1970"));
    ancient.created = 1;
    ancient.modified = 1;
    ASSERT_TRUE(runUntilDone(a->store->update(ancient)));
    for (int pass = 0; pass < 2; ++pass) {
        a->store->prune();
        b->store->prune();
        converge();
    }

    expectSameLibrary();
    EXPECT_FALSE(a->store->error() || b->store->error());
    const ClipList onA = a->store->clips();
    const ClipList onB = b->store->clips();
    waitUntilIdle(*b->store);
    b->store.reset(); // a restart: the folder takes one store at a time
    b->store = b->reopen(pairing);
    for (const auto& clips : {onA, onB, b->store->clips()}) {
        ASSERT_EQ(clips.size(), 1);
        EXPECT_EQ(clips.first().id, ancient.id);
        EXPECT_EQ(clips.first().created, 1);
        EXPECT_FALSE(clips.first().deleted);
    }
    EXPECT_EQ(relay.callCount(expirePath()), 0);
}

TEST_P(TwoDevices, NothingToReclaimReportsIt)
{
    Clip pinned = textItem(QStringLiteral("pinned"));
    pinned.pinned = true;
    ASSERT_TRUE(runUntilDone(a->store->update(pinned)));
    converge();
    relay.setRoomByteLimit(relay.room(pairing.token)->bytes + 10);
    Clip more = textItem(QString(500, QLatin1Char('m')));
    more.pinned = true;
    ASSERT_TRUE(a->quietUpdate(more));
    EXPECT_TRUE(a->sync());
    EXPECT_EQ(a->store->status(), QStringLiteral("Changes queued · not sent"));
    EXPECT_EQ(
        a->store->lastSyncError(),
        QStringLiteral("Storage is full. All remaining items are pinned, in Vault, kept by a category, or "
                       "waiting to sync. Unpin or remove an item to make room."));
    EXPECT_EQ(a->store->pendingCount(), 1);
    EXPECT_EQ(a->store->clips().size(), 2);
}

TEST_P(TwoDevices, MalformedPagesChangeNothing)
{
    ASSERT_TRUE(runUntilDone(a->store->update(textItem(QStringLiteral("one")))));
    converge();
    ASSERT_TRUE(runUntilDone(a->store->update(textItem(QStringLiteral("two")))));
    a->sync();
    const Snapshot before = ClipboardStoreTestAccess::snapshot(*b->store);

    relay.failNext(eventsPath(), FakeRelay::badEventPage());
    EXPECT_FALSE(b->sync());
    EXPECT_EQ(b->store->status(), QStringLiteral("Offline · changes saved"));
    EXPECT_EQ(b->store->snapshot().cursor, before.cursor);
    EXPECT_EQ(b->store->clips().size(), 1);

    relay.failNext(eventsPath(), FakeRelay::stuckCursorPage());
    EXPECT_FALSE(b->sync());
    EXPECT_EQ(b->store->lastSyncError(), QStringLiteral("Sync cursor did not advance"));
    EXPECT_EQ(b->store->snapshot().cursor, before.cursor);

    relay.failNext(eventsPath(), FakeFault::invalidJson());
    EXPECT_FALSE(b->sync());
    EXPECT_EQ(b->store->clips().size(), 1);

    converge();
    expectSameLibrary();
    EXPECT_EQ(b->store->clips().size(), 2);
}

TEST_P(TwoDevices, EmptyPagesThatAnnounceMoreEndThePassWithAnErrorAndWriteNothing)
{
    sharedItem();
    const qint64 cursor = b->store->snapshot().cursor;
    // The library's files, checkpoint and journal, as they were before the pass.
    const auto libraryFiles = [&] {
        QByteArray bytes;
        for (const QString& name : {QStringLiteral("vault.enc"), QStringLiteral("vault.journal")}) {
            QFile file(QDir(b->folder.path()).filePath(name));
            bytes += file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("absent");
            bytes += '/';
        }
        return bytes;
    };
    const QByteArray written = libraryFiles();

    relay.clearRequests();
    // No events, a cursor one past the asked position and more announced, as often as asked.
    const FakeFault endless = FakeFault::custom([](const FakeRequest& request) {
        const QJsonObject params = QJsonDocument::fromJson(request.body).object();
        const qint64 after = params.contains(QStringLiteral("p_after"))
                                 ? params.value(QStringLiteral("p_after")).toInteger()
                                 : request.query.queryItemValue(QStringLiteral("after")).toLongLong();
        return FakeResponse::json(200, {{"events", QJsonArray()}, {"cursor", after + 1}, {"hasMore", true}});
    });
    relay.failNext(eventsPath(), endless, 500);
    EXPECT_FALSE(b->sync());
    EXPECT_EQ(b->store->lastSyncError(),
              QStringLiteral("The sync server kept sending pages without new changes. Sync stopped; your "
                             "changes are saved locally. Retry sync."));
    EXPECT_EQ(relay.callCount(eventsPath()), 1);
    EXPECT_EQ(b->store->snapshot().cursor, cursor);
    EXPECT_EQ(libraryFiles(), written) << "an empty page rewrote the library";

    // The pass is over: a later change of this device still goes out.
    relay.clearFaults();
    ASSERT_TRUE(runUntilDone(b->store->update(textItem(QStringLiteral("after the loop")))));
    converge();
    expectSameLibrary();
    EXPECT_EQ(a->store->clips().size(), 2);
}

TEST_P(TwoDevices, PagesFollowEachOtherUntilTheRelayHasNoMore)
{
    relay.setPageSize(2);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(runUntilDone(a->store->update(textItem(QStringLiteral("item %1").arg(i)))));
    }
    converge();
    expectSameLibrary();
    EXPECT_EQ(b->store->clips().size(), 5);
    const auto pulls = relay.requests(eventsPath());
    ASSERT_FALSE(pulls.isEmpty());
    if (!hosted()) {
        EXPECT_EQ(pulls.last().query.queryItemValue(QStringLiteral("wait")), QStringLiteral("0"));
    }
}

// Captures keep coming while a pass runs: one with every push the relay takes, so that the outbox never
// empties behind the push, and more from a timer that ticks every two milliseconds. The pass still ends with
// its pull, which brings the other device's change; what was captured meanwhile goes out with the passes
// after it.
TEST_P(TwoDevices, PassLivenessWhileCapturesKeepArriving)
{
    ASSERT_TRUE(runUntilDone(b->store->update(textItem(QStringLiteral("from B")))));
    b->sync();

    struct Captures {
        QPointer<ClipboardStore> store;
        bool on = true;
        std::vector<std::shared_ptr<detail::Outcome<bool>>> made;
        // The timer's captures come as fast as the library takes them, never piling up behind its writes.
        void steadyOne()
        {
            if (made.empty() || made.back()->isSet()) {
                one();
            }
        }
        void one()
        {
            if (on && store) {
                made.push_back(
                    startTask(store->add(QStringLiteral("capture %1").arg(made.size()), std::nullopt,
                                         QStringLiteral("Editor"), std::nullopt, false, std::nullopt)));
            }
        }
        bool allLanded() const
        {
            return std::all_of(made.cbegin(), made.cend(),
                               [](const auto& capture) { return capture->isSet(); });
        }
    };
    const auto captures = std::make_shared<Captures>();
    const RelayTransport relayOnly = fakeRelayTransport(relay);
    RelayTransport capturingOnEachPush = [relayOnly, captures](QString path, std::optional<QByteArray> body,
                                                               Pairing config) {
        if (path == QLatin1String("/v1/records")) {
            captures->one();
        }
        return relayOnly(std::move(path), std::move(body), std::move(config));
    };
    a = std::make_unique<Device>(pairing, std::move(capturingOnEachPush));
    captures->store = a->store.get();
    // Counted for the store's whole life, which outlasts this body.
    const auto passesEnded = std::make_shared<int>(0);
    ClipboardStore* store = a->store.get();
    QObject::connect(&store->parts().sync(), &SyncEngine::busyChanged, store,
                     [store, passesEnded] { *passesEnded += store->busy() ? 0 : 1; });
    QTimer steady;
    QObject::connect(&steady, &QTimer::timeout, [&] { captures->steadyOne(); });
    steady.start(2);
    captures->one(); // its write starts the first pass

    spinUntil([&] { return *passesEnded > 0; });
    EXPECT_TRUE(texts(a->store->clips()).contains(QStringLiteral("from B")));
    EXPECT_GT(captures->made.size(), 1U);
    steady.stop();
    captures->on = false;
    spinUntil([&] { return captures->allLanded(); });
    for (const auto& capture : captures->made) {
        EXPECT_TRUE(capture->take());
    }

    converge();
    expectSameLibrary();
    EXPECT_EQ(b->store->clips().size(), qsizetype(captures->made.size()) + 1);
}

TEST_P(TwoDevices, AnUnreadableQueuedChangeIsSetAsideAndTheRestGoOut)
{
    const Clip broken = textItem(QStringLiteral("broken"));
    const Clip fine = textItem(QStringLiteral("fine"));
    ASSERT_TRUE(a->quietUpdate(broken));
    ASSERT_TRUE(a->quietUpdate(fine));
    Snapshot& snapshot = ClipboardStoreTestAccess::snapshot(*a->store);
    snapshot.pending.first().blob = VaultCrypto::seal("{}", pairing.key, broken.id); // opens, not a record

    EXPECT_TRUE(a->sync());
    EXPECT_EQ(a->store->status(), QStringLiteral("Changes queued · not sent"));
    EXPECT_EQ(a->store->lastSyncError(), UnreadableChangeError().sentence());
    EXPECT_EQ(a->store->pendingCount(), 0);
    EXPECT_EQ(a->store->clips().size(), 2); // the item itself stays on this device
    b->sync();
    EXPECT_EQ(texts(b->store->clips()), QStringList{QStringLiteral("fine")});

    // Nothing is stuck behind it: the next pass is clean, and signing out is not refused for good.
    EXPECT_TRUE(a->sync());
    EXPECT_EQ(a->store->status(), QStringLiteral("Synced · encrypted"));
    EXPECT_EQ(a->store->lastSyncError(), std::nullopt);
    EXPECT_EQ(a->store->unpairRefusal(), std::nullopt);
}

TEST_P(TwoDevices, OversizedRelayAnswerIsRefused)
{
    converge(); // each device's first pass sends its check-in, as after the program's start
    ASSERT_TRUE(a->quietUpdate(textItem(QStringLiteral("one"))));
    relay.failNext(recordsPath(), FakeFault::custom([](const FakeRequest&) {
                       return FakeResponse{200, QByteArray(ClipboardStore::maxWriteAnswerBytes + 1, ' ')};
                   }));
    EXPECT_TRUE(a->sync());
    EXPECT_EQ(a->store->status(), QStringLiteral("Changes queued · not sent"));
    EXPECT_EQ(a->store->pendingCount(), 1);
    converge();
    expectSameLibrary();
}

TEST_P(TwoDevices, JoiningQueuesTheLocalLibraryAndDownloadsTheHistory)
{
    ASSERT_TRUE(runUntilDone(a->store->update(textItem(QStringLiteral("from A")))));
    a->sync();
    const auto secrets = std::make_shared<MemorySecretStore>();
    Services services;
    services.secretStore = secrets;
    Device c(std::nullopt, fakeRelayTransport(relay), services);
    ASSERT_TRUE(runUntilDone(c.store->update(textItem(QStringLiteral("from C before pairing")))));
    EXPECT_EQ(c.store->pendingCount(), 0);

    ASSERT_TRUE(runUntilDone(c.store->connectRelay(pairing, false)));
    EXPECT_EQ(c.store->status(), QStringLiteral("Connected · downloading history"));
    EXPECT_EQ(c.store->pendingCount(), 1);
    EXPECT_EQ(secrets->stored(QStringLiteral("pairing")), pairing.code());

    EXPECT_FALSE(runUntilDone(c.store->connectRelay(makePairing(hosted()), false)));
    EXPECT_EQ(c.store->error(),
              QStringLiteral("This device is already paired. Use the same code on your other devices."));

    c.sync();
    a->sync();
    EXPECT_EQ(c.store->clips(), a->store->clips());
    EXPECT_EQ(a->store->clips().size(), 2);
}

// Joining queues the relay copy of every record as one change, sealed by its write; when that write fails,
// the copies stay queued, sealed, and the next write and pass send them.
TEST_P(TwoDevices, AJoinWhoseWriteFailsKeepsItsQueuedCopiesSealed)
{
    Device c(std::nullopt, fakeRelayTransport(relay));
    for (const char* text : {"first from C", "second from C"}) {
        ASSERT_TRUE(runUntilDone(c.store->update(textItem(QString::fromLatin1(text)))));
    }
    const QString journal = QDir(c.folder.path()).filePath(QStringLiteral("vault.journal"));
    ASSERT_TRUE(QFile::rename(journal, journal + QStringLiteral(".saved")));
    ASSERT_TRUE(QDir().mkdir(journal)); // the join's change cannot be appended
    EXPECT_FALSE(runUntilDone(c.store->connectRelay(pairing, false)));
    waitUntilIdle(*c.store);
    const Snapshot& queued = c.store->snapshot();
    ASSERT_EQ(queued.pending.size(), 2);
    for (const Mutation& change : queued.pending) {
        const auto stored = std::find_if(queued.clips.cbegin(), queued.clips.cend(),
                                         [&](const Clip& record) { return record.id == change.id; });
        ASSERT_NE(stored, queued.clips.cend());
        EXPECT_EQ(SyncCodec::prepareChange(change, pairing.key).record, *stored);
    }
    ASSERT_TRUE(QDir().rmdir(journal));
    ASSERT_TRUE(QFile::rename(journal + QStringLiteral(".saved"), journal));
    c.sync();
    a->sync();
    EXPECT_EQ(texts(a->store->clips()), texts(c.store->clips()));
    EXPECT_EQ(a->store->clips().size(), 2);
}

TEST_P(TwoDevices, ARefusedJoinStoresNothing)
{
    Device d(std::nullopt, fakeRelayTransport(relay));
    relay.failNext(hosted() ? QStringLiteral("/rest/v1/rpc/quorvel_room") : QStringLiteral("/v1/events"),
                   FakeFault::status(401));
    EXPECT_FALSE(runUntilDone(d.store->connectRelay(pairing, false)));
    EXPECT_EQ(
        d.store->error(),
        QStringLiteral("The sync server rejected this device's credentials. Check connection settings."));
    EXPECT_FALSE(d.store->pairing().has_value());

    Pairing insecure = pairing;
    insecure.endpoint = QStringLiteral("http://relay.example.test");
    EXPECT_FALSE(runUntilDone(d.store->connectRelay(insecure, true)));
    EXPECT_EQ(d.store->error(), QStringLiteral("Use an HTTPS relay URL and a valid pairing code."));
}

Clip pageRecord(const QString& id, const QString& text)
{
    Clip clip = textItem(text);
    clip.id = id;
    return clip;
}

// Five local records, two of which share the id "x" (an older file), as a page merge finds them.
Snapshot libraryBeforeAPage()
{
    Snapshot snapshot;
    snapshot.clips = {pageRecord("a", "A"), pageRecord("x", "X1"), pageRecord("b", "B"),
                      pageRecord("x", "X2"), pageRecord("c", "C")};
    snapshot.cursor = 4;
    snapshot.revisions.insert(QStringLiteral("x"), 3);
    return snapshot;
}

TEST(PageMerge, ThroughTheWriterMovesIncomingRecordsLastKeepsQueuedOnesAndRollsBack)
{
    Snapshot snapshot = libraryBeforeAPage();
    snapshot.pending.append(Mutation::make(QStringLiteral("c"), {}));
    const Snapshot before = snapshot;
    LibraryWriter writer;
    writer.adopt(LibraryWriter::prepare(snapshot));
    (void)writer.takeReplacements(); // published as read

    DecodedPage page;
    page.page.events = {RemoteEvent{QStringLiteral("x"), 7, {}}, RemoteEvent{QStringLiteral("c"), 8, {}},
                        RemoteEvent{QStringLiteral("a"), 9, {}}};
    page.page.cursor = 9;
    page.records = {pageRecord("x", "X from the relay"), pageRecord("c", "C from the relay"),
                    pageRecord("a", "A from the relay")};
    writer.begin();
    PageMerge::merge(writer, page);
    // Both records of x give way to the incoming one; c's queued local change wins, but takes the revision.
    EXPECT_EQ(texts(writer.snapshot().clips),
              (QStringList{"B", "C", "X from the relay", "A from the relay"}));
    EXPECT_EQ(writer.snapshot().revisions.value(QStringLiteral("c")), 8);
    EXPECT_EQ(writer.snapshot().cursor, 9);
    const LibraryWriter::Replacements replaced = writer.takeReplacements();
    EXPECT_EQ(QSet<QString>(replaced.before.keyBegin(), replaced.before.keyEnd()), QSet<QString>{"a"});
    EXPECT_EQ(replaced.unknown, QSet<QString>{"x"}); // the lists showed two records of it

    writer.rollback();
    EXPECT_TRUE(writer.snapshot().clips == before.clips);
    EXPECT_EQ(writer.snapshot().revisions, before.revisions);
    EXPECT_EQ(writer.snapshot().cursor, before.cursor);
}

// A pass that nobody awaits, as the program's loop and edits start them.
Task<void> passOf(ClipboardStore* store)
{
    co_await store->sync(false);
}

TEST_P(TwoDevices, APassTheProgramCancelsSaysNothingAndAChangeQueuedMeanwhileGoesOutAfterIt)
{
    // The relay holds the next page of events until the test lets it answer.
    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        bool arrived = false;
        bool open = false;
    };
    auto held = std::make_shared<Held>();
    relay.failNext(eventsPath(), FakeFault::custom([held](const FakeRequest&) {
                       std::unique_lock lock(held->mutex);
                       held->arrived = true;
                       held->changed.wait(lock, [&] { return held->open; });
                       return FakeResponse::json(503, {});
                   }));
    const QString statusBefore = a->store->status();
    const TaskHandle pass = spawn(passOf(a->store.get()));
    spinUntil([&] {
        std::lock_guard lock(held->mutex);
        return held->arrived;
    });

    // An edit while the pass waits ("Move it out", say): its own pass cannot start beside the running one.
    ASSERT_TRUE(runUntilDone(a->store->update(textItem(QStringLiteral("moved out")))));
    EXPECT_EQ(a->store->pendingCount(), 1);
    // The program ends the waiting pass itself.
    pass.cancel();
    spinUntil([&] { return pass.isDone(); });
    {
        std::lock_guard lock(held->mutex);
        held->open = true;
        held->changed.notify_all();
    }
    EXPECT_EQ(a->store->lastSyncError(), std::nullopt);
    EXPECT_EQ(a->store->status(), statusBefore);

    // Without anyone pressing "Retry sync", the change goes out with the next pass.
    spinUntil([&] { return a->store->pendingCount() == 0 && !a->store->busy(); }, 60s);
    EXPECT_EQ(a->store->lastSyncError(), std::nullopt);
    b->sync();
    EXPECT_EQ(texts(b->store->clips()), QStringList{QStringLiteral("moved out")});
}

INSTANTIATE_TEST_SUITE_P(RelayKinds, TwoDevices, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hosted" : "SelfHosted"; });

} // namespace
} // namespace quorvel
