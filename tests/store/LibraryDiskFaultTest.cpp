// A disk that fails one write, fsync, fdatasync, rename or ftruncate with an I/O error or a full disk, at
// any point of captures, edits, removals, bulk removals, folds and whole writes, costs no acknowledged
// change: after the failure and a kill, the library opens exactly as the store held it (every acknowledged
// change in it, nothing that was reported failed), and a failed change names the cause. The default run
// tries every kind of operation at its first and last call and about two more at random
// (QUORVEL_DISK_FAULT_SEED repeats a run); QUORVEL_DISK_FAULT_POINTS=all (scripts/crash-test faults) tries
// every point with both errors.

#include "store/LibraryFile.h"

#include "StoreTestSupport.h"
#include "platform/FileOperations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <set>

namespace quorvel {
namespace {

using FileOperations::Kind;

const QStringList libraryNames{QStringLiteral("vault.enc"), QStringLiteral("vault.journal"),
                               QStringLiteral("vault.journal.next")};

const char* kindName(Kind kind)
{
    static const char* const names[] = {"write", "fsync", "fdatasync", "rename", "ftruncate"};
    return names[int(kind)];
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a start finds after the process was killed now: the library's files as the system holds them,
// read by a store of their own.
std::optional<Snapshot> readAfterAKill(const QString& folder, const QString& key,
                                       std::optional<QString>* notice = nullptr)
{
    QTemporaryDir copy;
    for (const QString& name : libraryNames) {
        const QString from = QDir(folder).filePath(name);
        if (QFileInfo::exists(from)) {
            QFile to(QDir(copy.path()).filePath(name));
            EXPECT_TRUE(to.open(QIODevice::WriteOnly));
            to.write(fileBytes(from));
        }
    }
    LibraryFile file(copy.path(), key);
    std::optional<Snapshot> library = file.read();
    if (notice) {
        *notice = file.notice();
    }
    return library;
}

const QString tornNotice =
    QStringLiteral("Quorvel stopped while it was saving a change, and that change could not be read back. "
                   "Everything saved before it is in your library.");

class LibraryDiskFault : public ::testing::Test {
protected:
    LibraryDiskFault() { LibraryFile::setFoldThreshold(1500, 0); }
    ~LibraryDiskFault() override
    {
        FileOperations::planFault(std::nullopt);
        LibraryFile::setFoldThreshold(256 * 1024, 2);
    }

    // A library as a crash leaves it: a checkpoint, two changes in its journal and the torn start of a
    // third, which the next change cuts off.
    static void prepare(const QString& folder, const QString& key)
    {
        LibraryFile file(folder, key);
        file.read();
        Snapshot library;
        library.clips.append(textItem(QStringLiteral("in the checkpoint")));
        file.write(1, library);
        for (qint64 version : {2, 3}) {
            const Clip record = textItem(QStringLiteral("in the journal %1").arg(version));
            library.clips.append(record);
            file.noteRecordChanged(record.id);
            file.bindChanges(version);
            file.write(version, library);
        }
        QFile journal(QDir(folder).filePath(QStringLiteral("vault.journal")));
        ASSERT_TRUE(journal.open(QIODevice::Append));
        journal.write(QByteArray("\x00\x00", 2));
    }

    // The store's changes, one per step: captures, edits, a removal, a bulk removal (a category and its
    // members in one write) and a whole write, with background folds between them. Each returns whether
    // the store took the change.
    static std::vector<std::function<bool(ClipboardStore&)>> steps()
    {
        const auto capture = [](int n) {
            return [n](ClipboardStore& store) {
                return runUntilDone(store.update(textItem(QStringLiteral("capture %1").arg(n))));
            };
        };
        const auto edit = [](int at) {
            return [at](ClipboardStore& store) {
                Clip record = store.clips().at(at % store.clips().size());
                record.text = record.text.toString() + QStringLiteral(", edited");
                record.modified += 1;
                return runUntilDone(store.update(record));
            };
        };
        const auto removal = [](ClipboardStore& store) {
            return runUntilDone(store.remove(store.clips().at(1)));
        };
        const auto bulkRemoval = [](ClipboardStore& store) {
            const std::optional<Clip> category =
                runUntilDone(store.createCategory(QStringLiteral("Released"), false));
            if (!category) {
                return false;
            }
            for (int at : {0, 2}) {
                if (!runUntilDone(store.assign(store.clips().at(at), category->id))) {
                    return false;
                }
            }
            runUntilDone(store.removeCategory(*category));
            const Clip* stored = nullptr;
            for (const Clip& record : store.snapshot().clips) {
                if (record.id == category->id) {
                    stored = &record;
                }
            }
            return stored && stored->deleted;
        };
        const auto wholeWrite = [](ClipboardStore& store) {
            ClipboardStoreTestAccess::snapshot(store); // the next write cannot be told as one entry
            return runUntilDone(store.update(textItem(QStringLiteral("written whole"))));
        };
        return {capture(1), capture(2), edit(0),    capture(3), removal,    capture(4), bulkRemoval,
                edit(3),    wholeWrite, capture(5), edit(1),    capture(6), capture(7), removal};
    }

    // A store over `folder`. Paired, it also queues the relay copy of each record it writes (sealed by the
    // change's write), so its outbox is written and rolled back with every change; no sync pass runs then
    // (the pairing comes once passes are held), so the steps alone write.
    struct OpenedStore {
        TestStore store;
        std::shared_ptr<void> noPasses;
    };
    static OpenedStore open(const QString& folder, const QString& key, bool paired)
    {
        OpenedStore opened{openStore(folder, key, std::nullopt), nullptr};
        if (paired) {
            opened.noPasses = opened.store->holdCaptureAndSync();
            ClipboardStoreTestAccess::setPairing(*opened.store, makePairing());
        }
        return opened;
    }

    // Fails every call the steps make in turn (with the environment's choice of points), each with an I/O
    // error and a full disk, killing the store after each step.
    void failEveryPoint(bool paired);

    struct Outcome {
        bool struck = false;
        int failedSteps = 0;
        int kills = 0;
    };

    // Runs every step over a fresh library with `fault` planned, killing the store after each (reading its
    // files as they stand) and quitting it at the end, checking each time that the files hold exactly the
    // library the store holds.
    static Outcome run(std::optional<FileOperations::Fault> fault, bool paired)
    {
        QTemporaryDir folder;
        const QString key = VaultCrypto::randomKey();
        prepare(folder.path(), key);
        Outcome outcome;
        Snapshot held;
        {
            const OpenedStore opened = open(folder.path(), key, paired);
            ClipboardStore& store = *opened.store;
            EXPECT_EQ(store.error(), tornNotice);
            FileOperations::planFault(fault);
            int step = 0;
            for (const auto& change : steps()) {
                SCOPED_TRACE(testing::Message() << "step " << ++step);
                const bool stored = change(store);
                ClipboardStoreTestAccess::libraryFile(store).finishFolding();
                if (!stored) {
                    ++outcome.failedSteps;
                    // The failure names its cause.
                    const QString cause = QString::fromLocal8Bit(std::strerror(fault ? fault->error : 0));
                    EXPECT_TRUE(store.error() && store.error()->contains(cause))
                        << store.error().value_or(QString()).toStdString();
                }
                // Killed now, the store would come back with the library it holds.
                std::optional<QString> notice;
                const std::optional<Snapshot> killed = readAfterAKill(folder.path(), key, &notice);
                ++outcome.kills;
                EXPECT_EQ(encodeRecord(killed.value_or(Snapshot())), encodeRecord(store.snapshot()));
                EXPECT_TRUE(!notice || *notice == tornNotice) << notice->toStdString();
                if (::testing::Test::HasFailure()) {
                    break;
                }
            }
            outcome.struck = FileOperations::faultStruck();
            held = store.snapshot();
        }
        FileOperations::planFault(std::nullopt);
        LibraryFile file(folder.path(), key);
        EXPECT_EQ(encodeRecord(file.read().value_or(Snapshot())), encodeRecord(held)) << "after quitting";
        return outcome;
    }
};

void LibraryDiskFault::failEveryPoint(bool paired)
{
    SCOPED_TRACE(paired ? "paired" : "not paired");
    FileOperations::planFault(std::nullopt);
    const Outcome clean = run(std::nullopt, paired);
    EXPECT_EQ(clean.failedSteps, 0);
    qint64 points[FileOperations::kindCount] = {};
    {
        // The calls a run makes, counted by one more run without a fault.
        QTemporaryDir folder;
        const QString key = VaultCrypto::randomKey();
        prepare(folder.path(), key);
        const OpenedStore opened = open(folder.path(), key, paired);
        ClipboardStore& store = *opened.store;
        FileOperations::planFault(std::nullopt);
        for (const auto& step : steps()) {
            step(store);
            ClipboardStoreTestAccess::libraryFile(store).finishFolding();
        }
        for (int kind = 0; kind < FileOperations::kindCount; ++kind) {
            points[kind] = FileOperations::calls(Kind(kind));
        }
    }
    const bool everyPoint = qEnvironmentVariable("QUORVEL_DISK_FAULT_POINTS") == QLatin1String("all");
    const unsigned seed = qEnvironmentVariableIsSet("QUORVEL_DISK_FAULT_SEED")
                              ? unsigned(qEnvironmentVariableIntValue("QUORVEL_DISK_FAULT_SEED"))
                              : std::random_device()();
    SCOPED_TRACE(testing::Message() << "QUORVEL_DISK_FAULT_SEED=" << seed);
    std::mt19937 random(seed);
    int tried = 0;
    int struck = 0;
    int failed = 0;
    int kills = 0;
    for (int kind = 0; kind < FileOperations::kindCount; ++kind) {
        ASSERT_GT(points[kind], 0) << kindName(Kind(kind)) << " is never called";
        std::set<qint64> chosen{1, points[kind]};
        for (qint64 nth = 2; nth < points[kind]; ++nth) {
            if (everyPoint || random() % quint32(points[kind]) < 2) { // the default run: about two more
                chosen.insert(nth);
            }
        }
        for (const qint64 nth : chosen) {
            for (const int error : {EIO, ENOSPC}) {
                if (!everyPoint && (error == EIO) != (random() % 2 == 0)) {
                    continue; // the default run takes one error at each point
                }
                SCOPED_TRACE(testing::Message() << "the call " << nth << " of " << kindName(Kind(kind))
                                                << " fails with " << std::strerror(error));
                const Outcome outcome = run(FileOperations::Fault{Kind(kind), nth, error}, paired);
                ++tried;
                struck += outcome.struck ? 1 : 0;
                failed += outcome.failedSteps;
                kills += outcome.kills;
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
    std::printf("%s: %d fault points tried (%lld write, %lld fsync, %lld fdatasync, %lld rename, %lld "
                "ftruncate calls per run), %d struck, %d changes refused, %d kills\n",
                paired ? "paired" : "not paired", tried, points[0], points[1], points[2], points[3],
                points[4], struck, failed, kills);
}

TEST_F(LibraryDiskFault, EveryAcknowledgedChangeSurvivesAFailedDiskOperationAndAKill)
{
    for (const bool paired : {false, true}) {
        failEveryPoint(paired);
        if (HasFailure()) {
            return;
        }
    }
}

// After an append fails on a full disk, the journal is cut back to its last whole change and takes the
// next changes, which fit: they are not each written as a whole checkpoint.
TEST_F(LibraryDiskFault, AFailedAppendLeavesTheJournalTakingLaterChanges)
{
    LibraryFile::setFoldThreshold(1024 * 1024, 0);
    QTemporaryDir folder;
    const QString key = VaultCrypto::randomKey();
    prepare(folder.path(), key);
    const auto opened = openStore(folder.path(), key, std::nullopt);
    ClipboardStore& store = *opened;
    ASSERT_TRUE(runUntilDone(store.update(textItem(QStringLiteral("before")))));
    const QString checkpoint = QDir(folder.path()).filePath(QStringLiteral("vault.enc"));
    const QByteArray checkpointBefore = fileBytes(checkpoint);

    FileOperations::planFault(FileOperations::Fault{Kind::Write, 1, ENOSPC});
    EXPECT_FALSE(runUntilDone(store.update(textItem(QStringLiteral("refused")))));
    EXPECT_EQ(store.error(), QStringLiteral("Cannot save \"%1\": No space left on device.")
                                 .arg(QDir(folder.path()).filePath(QStringLiteral("vault.journal"))));
    FileOperations::planFault(std::nullopt);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(runUntilDone(store.update(textItem(QStringLiteral("after %1").arg(i)))));
        EXPECT_EQ(fileBytes(checkpoint), checkpointBefore) << "a whole checkpoint for change " << i;
    }
    EXPECT_EQ(FileOperations::calls(Kind::Rename), 0);
    std::optional<QString> notice;
    const std::optional<Snapshot> killed = readAfterAKill(folder.path(), key, &notice);
    EXPECT_EQ(encodeRecord(killed.value_or(Snapshot())), encodeRecord(store.snapshot()));
    EXPECT_FALSE(notice);
}

// A whole write whose checkpoint took its name before a folder flush or the journal's rename failed is the
// library's from then on: it is not reported failed, and the changes after it are kept after a kill.
TEST_F(LibraryDiskFault, AWholeWriteThatFailsAfterItsRenameIsKept)
{
    // A whole write flushes the next journal and its folder, then the checkpoint and its folder, and renames
    // the journal and flushes the folder again: the faults strike after the checkpoint's rename.
    for (const auto& [kind, nth] :
         {std::pair{Kind::Fsync, 4}, std::pair{Kind::Fsync, 5}, std::pair{Kind::Rename, 3}}) {
        SCOPED_TRACE(testing::Message() << "the call " << nth << " of " << kindName(kind) << " fails");
        QTemporaryDir folder;
        const QString key = VaultCrypto::randomKey();
        prepare(folder.path(), key);
        const auto opened = openStore(folder.path(), key, std::nullopt);
        ClipboardStore& store = *opened;
        ClipboardStoreTestAccess::snapshot(store);
        FileOperations::planFault(FileOperations::Fault{kind, nth, EIO});
        EXPECT_TRUE(runUntilDone(store.update(textItem(QStringLiteral("written whole")))));
        EXPECT_TRUE(FileOperations::faultStruck());
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(runUntilDone(store.update(textItem(QStringLiteral("after %1").arg(i)))));
        }
        const std::optional<Snapshot> killed = readAfterAKill(folder.path(), key);
        EXPECT_EQ(encodeRecord(killed.value_or(Snapshot())), encodeRecord(store.snapshot()));
        EXPECT_EQ(store.snapshot().clips.size(), 3 + 1 + 3);
        FileOperations::planFault(std::nullopt);
    }
}

} // namespace
} // namespace quorvel
