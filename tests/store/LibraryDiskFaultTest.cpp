// A disk that fails costs no acknowledged change. For each scenario of changes (captures, edits and a
// removal, a bulk removal, background folds, whole writes), each write, fsync, fdatasync, rename and
// ftruncate of the run fails in turn, with an I/O error or a full disk, and then a second failure strikes at
// each later call; after every later call the files are read as a kill at that moment leaves them. The
// library must open from them as the store acknowledged it: before the change under way, or with it (a
// change still under way may land; a refused one never comes back), and at the end after the store quits.
//
// ctest runs every single failure of every scenario, every pair whose second failure strikes within two
// calls of the first, and a few other pairs at random (QUORVEL_DISK_FAULT_PAIRS a scenario, 20 unless set;
// QUORVEL_DISK_FAULT_SEED repeats a sample); QUORVEL_DISK_FAULT_POINTS=all (scripts/crash-test faults) runs
// every pair, and QUORVEL_DISK_FAULT_CALLS=n or n,m runs one failure or pair again. Each scenario prints the
// fault points, pairs and kills it covered.

#include "store/LibraryFile.h"

#include "StoreTestSupport.h"
#include "platform/FileOperations.h"
#include "support/MemoryFolder.h"
#include "support/ProgramLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QTemporaryDir>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <random>
#include <set>
#include <thread>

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

// The library's files as a kill leaves them: each name with its bytes (the page cache outlives a kill).
using LibraryFiles = QList<std::pair<QString, QByteArray>>;

LibraryFiles filesIn(const QString& folder)
{
    LibraryFiles files;
    for (const QString& name : libraryNames) {
        const QString path = QDir(folder).filePath(name);
        if (QFileInfo::exists(path)) {
            files.append({name, fileBytes(path)});
        }
    }
    return files;
}

// What a start makes of files: the library and its notice, read by a library file of their own over a
// copy of them, outside the run's count of calls (the reading may set a damaged journal aside).
struct ReopenedFiles {
    std::optional<Snapshot> library;
    std::optional<QString> notice;
    QString failure;
};

ReopenedFiles reopenFiles(const LibraryFiles& files, const QString& key)
{
    const FileOperations::Unobserved outside;
    QTemporaryDir copy(test::memoryFolderTemplate(QStringLiteral("quorvel-killed")));
    for (const auto& [name, bytes] : files) {
        QFile to(QDir(copy.path()).filePath(name));
        EXPECT_TRUE(to.open(QIODevice::WriteOnly));
        to.write(bytes);
    }
    ReopenedFiles reopened;
    try {
        LibraryFile file(copy.path(), key);
        reopened.library = file.read();
        reopened.notice = file.notice();
    } catch (const std::exception& failure) {
        reopened.failure = QString::fromUtf8(failure.what());
    }
    return reopened;
}

// The library a start makes of the files in `folder` as they stand, encoded.
QByteArray libraryAfterAKill(const QString& folder, const QString& key)
{
    return encodeRecord(reopenFiles(filesIn(folder), key).library.value_or(Snapshot()));
}

// Kills at many calls leave the same files: each is read once.
class FilesReopener {
public:
    explicit FilesReopener(QString key) : m_key(std::move(key)) {}
    const ReopenedFiles& open(const LibraryFiles& files)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const auto& [name, bytes] : files) {
            hash.addData(name.toUtf8());
            hash.addData(QByteArray::number(bytes.size()));
            hash.addData(bytes);
        }
        const QByteArray digest = hash.result();
        auto found = m_opened.find(digest);
        if (found == m_opened.end()) {
            found = m_opened.insert(digest, reopenFiles(files, m_key));
        }
        return *found;
    }

private:
    QString m_key;
    QHash<QByteArray, ReopenedFiles> m_opened;
};

// What a start may say of a change under way when the process was killed: the start of its entry, or the
// zeros that begin its length.
const QStringList unsavedNotices{
    QStringLiteral("Quorvel stopped while it was saving a change, and that change could not be read back. "
                   "Everything saved before it is in your library."),
    QStringLiteral("Quorvel stopped while it was saving a change, and that change was not saved. Everything "
                   "saved before it is in your library.")};

// A library as a crash leaves it: a checkpoint, two changes in its journal and the torn start of a third,
// which the next change cuts off.
void prepareCrashedLibrary(const QString& folder, const QString& key)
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
    journal.write(QByteArray("\x00\x00\x01\x42torn", 8));
}

// One change of the store; returns whether the store took it. Steps of one run share a little state (the
// category a bulk removal releases).
struct FaultRunState {
    std::optional<Clip> category;
};
struct StoreStep {
    std::function<bool(ClipboardStore&, FaultRunState&)> change;
    // The change starts a background fold, which waits until the next change is written beside it: the
    // fold's journal then carries that change, written while the fold ran.
    bool foldBesideTheNext = false;
};

StoreStep startingAFold(StoreStep step)
{
    step.foldBesideTheNext = true;
    return step;
}

StoreStep captureStep(int n)
{
    return {[n](ClipboardStore& store, FaultRunState&) {
        return runUntilDone(store.update(textItem(QStringLiteral("capture %1").arg(n))));
    }};
}

StoreStep editStep(int at)
{
    return {[at](ClipboardStore& store, FaultRunState&) {
        Clip record = store.clips().at(at % store.clips().size());
        record.text = record.text.toString() + QStringLiteral(", edited");
        record.modified += 1;
        return runUntilDone(store.update(record));
    }};
}

StoreStep removalStep(int at)
{
    return {[at](ClipboardStore& store, FaultRunState&) {
        return runUntilDone(store.edits().remove(store.clips().at(at % store.clips().size())));
    }};
}

StoreStep newCategoryStep()
{
    return {[](ClipboardStore& store, FaultRunState& state) {
        state.category = runUntilDone(store.edits().createCategory(QStringLiteral("Released"), false));
        return state.category.has_value();
    }};
}

StoreStep assignStep(int at)
{
    return {[at](ClipboardStore& store, FaultRunState& state) {
        return state.category && runUntilDone(store.edits().assign(
                                     store.clips().at(at % store.clips().size()), state.category->id));
    }};
}

// The category and its members released in one write.
StoreStep bulkRemovalStep()
{
    return {[](ClipboardStore& store, FaultRunState& state) {
        if (!state.category) {
            return false;
        }
        runUntilDone(store.edits().removeCategory(*state.category));
        for (const Clip& record : store.snapshot().clips) {
            if (record.id == state.category->id) {
                return record.deleted;
            }
        }
        return false;
    }};
}

StoreStep wholeWriteStep(int n)
{
    return {[n](ClipboardStore& store, FaultRunState&) {
        ClipboardStoreTestAccess::snapshot(store); // the next write cannot be told as one entry
        return runUntilDone(store.update(textItem(QStringLiteral("written whole %1").arg(n))));
    }};
}

struct FaultScenario {
    const char* name;
    std::function<std::vector<StoreStep>()> steps;
};

// No background fold but those a step starts: the quit folds.
constexpr qint64 noFoldBelow = 1024 * 1024;

// Holds a background fold's thread at its first file call until it is let go, so that its calls come after
// those of the change written beside it.
class FoldGate {
public:
    void hold()
    {
        std::lock_guard guard(m_lock);
        m_holding = true;
    }
    void release()
    {
        {
            std::lock_guard guard(m_lock);
            m_holding = false;
        }
        m_released.notify_all();
    }
    void pass()
    {
        char name[16] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        if (std::strcmp(name, "quorvel-fold") != 0) {
            return;
        }
        std::unique_lock guard(m_lock);
        m_released.wait(guard, [&] { return !m_holding; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_released;
    bool m_holding = false;
};

void PrintTo(const FaultScenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

std::vector<FaultScenario> faultScenarios()
{
    return {
        {"Captures",
         [] {
             return std::vector<StoreStep>{captureStep(1), captureStep(2), captureStep(3)};
         }},
        {"EditsAndARemoval",
         [] {
             return std::vector<StoreStep>{editStep(0), removalStep(1), editStep(2)};
         }},
        {"ABulkRemoval",
         [] {
             return std::vector<StoreStep>{newCategoryStep(), assignStep(0), assignStep(2),
                                           bulkRemovalStep()};
         }},
        // Two background folds, each writing a checkpoint and the journal that continues it while the next
        // change is appended beside it.
        {"Folds",
         [] {
             return std::vector<StoreStep>{captureStep(1), startingAFold(captureStep(2)),
                                           captureStep(3), startingAFold(editStep(0)),
                                           removalStep(1), captureStep(4)};
         }},
        {"WholeWrites",
         [] {
             return std::vector<StoreStep>{wholeWriteStep(1), captureStep(1), wholeWriteStep(2),
                                           captureStep(2)};
         }},
    };
}

// The library as the store holds it, its queued relay copies compared as `reference` holds them: a change
// under way has queued entries whose sealed bodies its write job makes, empty in the store meanwhile.
QByteArray encodeLike(Snapshot library, const Snapshot& reference)
{
    QSet<QString> unsealed;
    for (const Mutation& queued : reference.pending) {
        if (queued.blob.isEmpty()) {
            unsealed.insert(queued.mutation);
        }
    }
    for (Mutation& queued : library.pending) {
        if (unsealed.contains(queued.mutation)) {
            queued.blob.clear();
        }
    }
    return encodeRecord(library);
}

// What one run watches from the calls' threads: the step under way, the files after each call from
// `killFrom` on, and the library as the store held it while its change was being written (taken on the
// main thread before the change's write returns to it).
struct CallWatch {
    explicit CallWatch(QString folder, qint64 killFrom) : folder(std::move(folder)), killFrom(killFrom) {}

    struct Kill {
        qint64 call;
        Kind kind;
        LibraryFiles files;
    };

    void beginStep(int number, ClipboardStore* current)
    {
        std::lock_guard guard(lock);
        step = number;
        store = current;
        kills.clear();
        inFlight.reset();
        asked = false;
    }
    void afterCall(const FileOperations::Call& call, const std::shared_ptr<CallWatch>& self)
    {
        std::lock_guard guard(lock);
        if (!asked) {
            asked = true;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, number = step] {
                    std::lock_guard taken(self->lock);
                    if (self->step == number && self->store && !self->inFlight) {
                        self->inFlight = self->store->snapshot();
                    }
                },
                Qt::QueuedConnection);
        }
        if (call.number >= killFrom) {
            kills.append({call.number, call.kind, filesIn(folder)});
        }
        calls = call.number;
    }

    const QString folder;
    const qint64 killFrom;
    std::mutex lock;
    int step = 0;
    ClipboardStore* store = nullptr;
    bool asked = false;
    QList<Kill> kills;
    std::optional<Snapshot> inFlight;
    qint64 calls = 0;
};

struct FaultRunOutcome {
    qint64 calls = 0; // file calls of the run, up to the end of the quit
    int kills = 0;
    int refused = 0;
    int struck = 0;
};

class LibraryDiskFault : public ::testing::Test {
protected:
    // A scenario runs hundreds of times, and a kill leaves what the page cache holds: the flushes are
    // counted and failed as planned, but none waits for the disk.
    const FileOperations::FlushesSkipped flushesReturnAtOnce;

    ~LibraryDiskFault() override
    {
        FileOperations::observeCalls(nullptr);
        FileOperations::gateCalls(nullptr);
        FileOperations::planFaults(nullptr);
        LibraryFile::setFoldThreshold(256 * 1024, 2);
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

    // Checks the kills of one step against what the store acknowledged: each reads as the library before
    // the change or after it; once after, never before again; and at the end of the step, as the store
    // holds it. A refused change may show while its write is under way (as the store held it then), never
    // once the refusal is told.
    static void checkKills(const QList<CallWatch::Kill>& kills, const Snapshot& before, const Snapshot& after,
                           bool stored, const std::optional<Snapshot>& inFlight, FilesReopener& reopener)
    {
        const QByteArray beforeBytes = encodeRecord(before);
        const QByteArray afterBytes = encodeRecord(after);
        bool landed = false;
        for (const CallWatch::Kill& kill : kills) {
            SCOPED_TRACE(testing::Message()
                         << "killed after call " << kill.call << " (" << kindName(kill.kind) << ")");
            const ReopenedFiles& reopened = reopener.open(kill.files);
            ASSERT_TRUE(reopened.failure.isEmpty()) << reopened.failure.toStdString();
            EXPECT_TRUE(!reopened.notice || unsavedNotices.contains(*reopened.notice))
                << reopened.notice->toStdString();
            const Snapshot library = reopened.library.value_or(Snapshot());
            const QByteArray bytes = encodeRecord(library);
            if (bytes == afterBytes) {
                landed = true;
            } else if (bytes == beforeBytes) {
                EXPECT_FALSE(landed) << "an acknowledged change was lost again";
            } else {
                EXPECT_TRUE(!stored && inFlight && encodeLike(library, *inFlight) == encodeRecord(*inFlight))
                    << "the library opens neither as before the change nor with it: " << library.clips.size()
                    << " records, " << before.clips.size() << " before, " << after.clips.size() << " after, "
                    << (inFlight ? inFlight->clips.size() : -1) << " while it was written";
            }
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
        if (!kills.isEmpty()) {
            const ReopenedFiles& last = reopener.open(kills.last().files);
            EXPECT_EQ(encodeRecord(last.library.value_or(Snapshot())), afterBytes)
                << "after the last call of the step";
        }
    }

    // Runs a scenario over a fresh library with `faults` planned, reading the files as a kill leaves them
    // after every call from `killFrom` on and checking them after each step and after the quit.
    static FaultRunOutcome run(const FaultScenario& scenario, bool paired,
                               std::vector<FileOperations::CallFault> faults, qint64 killFrom)
    {
        LibraryFile::setFoldThreshold(noFoldBelow, 0);
        QTemporaryDir folder(test::memoryFolderTemplate(QStringLiteral("quorvel-disk-fault")));
        const QString key = VaultCrypto::randomKey();
        prepareCrashedLibrary(folder.path(), key);
        FilesReopener reopener(key);
        FaultRunOutcome outcome;
        auto watch = std::make_shared<CallWatch>(folder.path(), killFrom);
        const std::vector<StoreStep> steps = scenario.steps();
        FoldGate gate;
        FileOperations::gateCalls([&gate] { gate.pass(); });
        Snapshot held;
        {
            OpenedStore opened = open(folder.path(), key, paired);
            ClipboardStore& store = *opened.store;
            FileOperations::planCallFaults(faults);
            FileOperations::observeCalls(
                [watch](const FileOperations::Call& call) { watch->afterCall(call, watch); });
            FaultRunState state;
            for (size_t step = 0; step < steps.size(); ++step) {
                SCOPED_TRACE(testing::Message() << "step " << step + 1);
                const Snapshot before = store.snapshot();
                watch->beginStep(int(step), &store);
                const bool foldBeside = steps[step].foldBesideTheNext;
                if (foldBeside) {
                    gate.hold();
                    LibraryFile::setFoldThreshold(1, 0);
                }
                const bool stored = steps[step].change(store, state);
                LibraryFile::setFoldThreshold(noFoldBelow, 0);
                if (!foldBeside) { // a fold the step before started runs now
                    gate.release();
                    ClipboardStoreTestAccess::libraryFile(store).finishFolding();
                }
                if (!stored) {
                    ++outcome.refused;
                    // The failure names its cause.
                    bool named = false;
                    for (const FileOperations::CallFault& fault : faults) {
                        named = named ||
                                (store.error() &&
                                 store.error()->contains(QString::fromLocal8Bit(std::strerror(fault.error))));
                    }
                    EXPECT_TRUE(named) << store.error().value_or(QString()).toStdString();
                }
                std::lock_guard guard(watch->lock);
                outcome.kills += int(watch->kills.size());
                checkKills(watch->kills, before, store.snapshot(), stored, watch->inFlight, reopener);
                if (::testing::Test::HasFailure()) {
                    break;
                }
            }
            gate.release();
            ClipboardStoreTestAccess::libraryFile(store).finishFolding();
            held = store.snapshot();
            watch->beginStep(int(steps.size()), nullptr);
            SCOPED_TRACE("quitting");
            opened.store.reset(); // folds the journal
            std::lock_guard guard(watch->lock);
            outcome.kills += int(watch->kills.size());
            checkKills(watch->kills, held, held, true, std::nullopt, reopener);
        }
        FileOperations::observeCalls(nullptr);
        FileOperations::gateCalls(nullptr);
        outcome.calls = FileOperations::allCalls();
        outcome.struck = FileOperations::faultsStruck();
        FileOperations::planFaults(nullptr);
        LibraryFile file(folder.path(), key);
        EXPECT_EQ(encodeRecord(file.read().value_or(Snapshot())), encodeRecord(held)) << "after quitting";
        return outcome;
    }

    // The error a failing call gives: both kinds, alternately (they take the same paths, with their own
    // sentences).
    static int error(qint64 call) { return call % 2 ? EIO : ENOSPC; }

    // Every single failure of the scenario, then pairs: every one with QUORVEL_DISK_FAULT_POINTS=all, else
    // a sample.
    static void failEveryCall(const FaultScenario& scenario)
    {
        const bool everyPair = qEnvironmentVariable("QUORVEL_DISK_FAULT_POINTS") == QLatin1String("all");
        const int sampled = qEnvironmentVariableIsSet("QUORVEL_DISK_FAULT_PAIRS")
                                ? qEnvironmentVariableIntValue("QUORVEL_DISK_FAULT_PAIRS")
                                : 20;
        const unsigned seed = qEnvironmentVariableIsSet("QUORVEL_DISK_FAULT_SEED")
                                  ? qEnvironmentVariable("QUORVEL_DISK_FAULT_SEED").toUInt()
                                  : std::random_device()();
        SCOPED_TRACE(testing::Message() << "QUORVEL_DISK_FAULT_SEED=" << seed);
        std::mt19937 random(seed);
        const QStringList replayed =
            qEnvironmentVariable("QUORVEL_DISK_FAULT_CALLS").split(u',', Qt::SkipEmptyParts);
        for (const bool paired : {false, true}) {
            SCOPED_TRACE(paired ? "paired" : "not paired");
            if (!replayed.isEmpty()) { // one failure or pair again, as a failure names it
                std::vector<FileOperations::CallFault> faults;
                for (const QString& call : replayed) {
                    faults.push_back({call.toLongLong(), error(call.toLongLong())});
                }
                run(scenario, paired, faults, faults.back().call);
                continue;
            }
            const FaultRunOutcome clean = run(scenario, paired, {}, 1);
            ASSERT_FALSE(HasFailure()) << "without a fault";
            EXPECT_EQ(clean.refused, 0);
            int points = 0;
            int pairs = 0;
            int kills = clean.kills;
            int refused = 0;
            std::vector<std::pair<qint64, qint64>> later; // (first, second) of every possible pair
            for (qint64 first = 1; first <= clean.calls; ++first) {
                SCOPED_TRACE(testing::Message() << "call " << first << " fails (QUORVEL_DISK_FAULT_CALLS="
                                                << first << " runs it again)");
                const FaultRunOutcome single = run(scenario, paired, {{first, error(first)}}, first);
                ASSERT_FALSE(HasFailure());
                ++points;
                kills += single.kills;
                refused += single.refused;
                for (qint64 second = first + 1; second <= single.calls; ++second) {
                    later.emplace_back(first, second);
                }
            }
            if (!everyPair) {
                // A failure while the first is handled (its cut, its copy) strikes within two calls of it:
                // those pairs always, and a few others at random.
                const auto near = std::stable_partition(later.begin(), later.end(), [](const auto& pair) {
                    return pair.second - pair.first <= 2;
                });
                std::shuffle(near, later.end(), random);
                later.resize(std::min(later.size(), size_t(near - later.begin()) + size_t(sampled)));
            }
            for (const auto& [first, second] : later) {
                SCOPED_TRACE(testing::Message() << "calls " << first << " and " << second
                                                << " fail (QUORVEL_DISK_FAULT_CALLS=" << first << ','
                                                << second << " runs them again)");
                const FaultRunOutcome pair =
                    run(scenario, paired, {{first, error(first)}, {second, error(second)}}, second);
                ASSERT_FALSE(HasFailure());
                ++pairs;
                kills += pair.kills;
                refused += pair.refused;
            }
            std::printf("%s, %s: %lld file calls, %d fault points, %d pairs, %d kills, %d changes refused\n",
                        scenario.name, paired ? "paired" : "not paired", clean.calls, points, pairs, kills,
                        refused);
        }
    }
};

class LibraryDiskFaultScenario : public LibraryDiskFault,
                                 public ::testing::WithParamInterface<FaultScenario> {};

TEST_P(LibraryDiskFaultScenario, TwoDiskFaultsAndAKillAfterAnyCallLoseNoAcknowledgedChange)
{
    failEveryCall(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scenario, LibraryDiskFaultScenario, ::testing::ValuesIn(faultScenarios()),
                         [](const ::testing::TestParamInfo<FaultScenario>& info) { return info.param.name; });

// After an append fails on a full disk, the journal is cut back to its last whole change and takes the
// next changes, which fit: they are not each written as a whole checkpoint.
TEST_F(LibraryDiskFault, AFailedAppendLeavesTheJournalTakingLaterChanges)
{
    LibraryFile::setFoldThreshold(1024 * 1024, 0);
    QTemporaryDir folder;
    const QString key = VaultCrypto::randomKey();
    prepareCrashedLibrary(folder.path(), key);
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
    const ReopenedFiles killed = reopenFiles(filesIn(folder.path()), key);
    EXPECT_EQ(encodeRecord(killed.library.value_or(Snapshot())), encodeRecord(store.snapshot()));
    EXPECT_FALSE(killed.notice);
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
        prepareCrashedLibrary(folder.path(), key);
        const auto opened = openStore(folder.path(), key, std::nullopt);
        ClipboardStore& store = *opened;
        ClipboardStoreTestAccess::snapshot(store);
        FileOperations::planFault(FileOperations::Fault{kind, nth, EIO});
        EXPECT_TRUE(runUntilDone(store.update(textItem(QStringLiteral("written whole")))));
        EXPECT_TRUE(FileOperations::faultStruck());
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(runUntilDone(store.update(textItem(QStringLiteral("after %1").arg(i)))));
        }
        const ReopenedFiles killed = reopenFiles(filesIn(folder.path()), key);
        EXPECT_EQ(encodeRecord(killed.library.value_or(Snapshot())), encodeRecord(store.snapshot()));
        EXPECT_EQ(store.snapshot().clips.size(), 3 + 1 + 3);
        FileOperations::planFault(std::nullopt);
    }
}

// After a fold's last rename (its journal onto "vault.journal") failed, the journal that continues its
// checkpoint waits as "vault.journal.next", holding a change appended while the fold ran. The next write
// tries the rename again; when that fails too, it is written whole, and no kill during it loses that
// change: the waiting journal is never overwritten before the checkpoint it continues is replaced.
TEST_F(LibraryDiskFault, AfterAFoldsLastRenameFailedAKillDuringTheNextWholeWriteLosesNothing)
{
    QTemporaryDir folder;
    const QString key = VaultCrypto::randomKey();
    LibraryFile file(folder.path(), key);
    file.read();
    Snapshot library;
    qint64 version = 0;
    const auto change = [&](const QString& text) {
        const Clip record = textItem(text);
        library.clips.append(record);
        file.noteRecordChanged(record.id);
        file.bindChanges(++version);
        file.write(version, library);
    };
    change(QStringLiteral("before the fold"));
    LibraryFile::setFoldThreshold(1, 0); // the next change starts a fold

    // The fold is held at its first call until a change is appended beside it; the renames onto
    // "vault.journal" fail twice: the fold's, and the next write's attempt.
    const std::thread::id main = std::this_thread::get_id();
    std::mutex lock;
    std::condition_variable appended;
    bool beside = false;
    FileOperations::observeCalls([&](const FileOperations::Call&) {
        std::unique_lock guard(lock);
        appended.wait(guard, [&] { return beside || std::this_thread::get_id() == main; });
    });
    int journalRenames = 0;
    FileOperations::planFaults([&](const FileOperations::Call& call) {
        const bool ontoJournal = call.renamedTo && QByteArrayView(call.renamedTo).endsWith("/vault.journal");
        return ontoJournal && ++journalRenames <= 2 ? EIO : 0;
    });
    change(QStringLiteral("folded"));
    LibraryFile::setFoldThreshold(1024 * 1024, 0);
    change(QStringLiteral("appended while the fold ran"));
    {
        std::lock_guard guard(lock);
        beside = true;
    }
    appended.notify_all();
    file.finishFolding();
    ASSERT_EQ(journalRenames, 1);
    ASSERT_TRUE(QFile::exists(QDir(folder.path()).filePath(QStringLiteral("vault.journal.next"))));
    const Snapshot acknowledged = library;

    std::mutex killsLock;
    QList<LibraryFiles> kills;
    FileOperations::observeCalls([&](const FileOperations::Call&) {
        std::lock_guard guard(killsLock);
        kills.append(filesIn(folder.path()));
    });
    change(QStringLiteral("after the fold"));
    FileOperations::observeCalls(nullptr);
    EXPECT_EQ(journalRenames, 3);
    ASSERT_FALSE(kills.isEmpty());
    for (qsizetype kill = 0; kill < kills.size(); ++kill) {
        const ReopenedFiles reopened = reopenFiles(kills[kill], key);
        const QByteArray found = encodeRecord(reopened.library.value_or(Snapshot()));
        EXPECT_TRUE(found == encodeRecord(acknowledged) || found == encodeRecord(library))
            << "a kill after call " << kill + 1 << " opens "
            << reopened.library.value_or(Snapshot()).clips.size() << " records";
    }
    EXPECT_EQ(libraryAfterAKill(folder.path(), key), encodeRecord(library));
}

// An append whose flush fails and whose bytes cannot be cut off either is refused, and the user is told so:
// the change never comes back, whenever the process is killed after it. When the journal cannot be replaced
// by a copy of its acknowledged part either, the library is written whole before the refusal is told, so
// that a kill before the next change does not bring it back either. Only when that whole write fails as
// well do the refused bytes stay until the next change, and the refusal says that the change may still
// appear after a restart.
TEST_F(LibraryDiskFault, ARefusedAppendWhoseCutFailsNeverComesBack)
{
    struct Case {
        const char* name;
        bool copyFails;
        bool wholeWriteFails;
        int struck;
    };
    for (const Case& c : {Case{"the copy takes the journal's place", false, false, 2},
                          Case{"the copy fails too: written whole at once", true, false, 3},
                          Case{"the copy and the whole write fail too", true, true, 4}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString key = VaultCrypto::randomKey();
        const auto opened = openStore(folder.path(), key, std::nullopt);
        ClipboardStore& store = *opened;
        ASSERT_TRUE(runUntilDone(store.update(textItem(QStringLiteral("acknowledged")))));
        const Snapshot acknowledged = store.snapshot();

        FileOperations::planFaults([c](const FileOperations::Call& call) {
            const bool cut =
                (call.kind == Kind::Fdatasync || call.kind == Kind::Ftruncate) && call.ofKind == 1;
            // The copy's rename, then the whole write's first (its journal's, before its checkpoint's).
            const bool copy = c.copyFails && call.kind == Kind::Rename && call.ofKind == 1;
            const bool whole = c.wholeWriteFails && call.kind == Kind::Rename && call.ofKind == 2;
            return cut || copy || whole ? EIO : 0;
        });
        const Clip refused = textItem(QStringLiteral("refused"));
        EXPECT_FALSE(runUntilDone(store.update(refused)));
        EXPECT_EQ(FileOperations::faultsStruck(), c.struck);
        const QString failure = QStringLiteral("Cannot save \"%1\": Input/output error.")
                                    .arg(QDir(folder.path()).filePath(QStringLiteral("vault.journal")));
        EXPECT_EQ(store.error(), c.wholeWriteFails
                                     ? failure + QStringLiteral(" The change was not saved, but it "
                                                                "may still appear after Quorvel "
                                                                "restarts.")
                                     : failure);
        EXPECT_EQ(store.parts().library().refusedChangeMayReturn(), c.wholeWriteFails);
        FileOperations::planFaults(nullptr);
        Snapshot withTheRefusal = acknowledged;
        withTheRefusal.clips.append(refused);
        EXPECT_EQ(libraryAfterAKill(folder.path(), key),
                  encodeRecord(c.wholeWriteFails ? withTheRefusal : acknowledged));

        ASSERT_TRUE(runUntilDone(store.update(textItem(QStringLiteral("after it")))));
        EXPECT_EQ(libraryAfterAKill(folder.path(), key), encodeRecord(store.snapshot()));
        EXPECT_EQ(store.snapshot().clips.size(), 2);
    }
}

// While the data folder cannot be flushed, changes are written whole, and that is said once, in the log
// and in the status; once a flush succeeds, changes go to the journal again and the status is as before. A
// paired library says so too, though a sync pass follows every change and would say all is well.
TEST_F(LibraryDiskFault, AFolderThatCannotBeFlushedIsSaidOnceUntilAFlushSucceeds)
{
    for (const bool paired : {false, true}) {
        SCOPED_TRACE(paired ? "paired, each change followed by a sync pass" : "not paired");
        FakeRelay relay;
        std::optional<Pairing> pairing;
        RelayTransport transport;
        if (paired) {
            pairing = makePairing();
            relay.setLongPollLimit(std::chrono::milliseconds(50));
            relay.start();
            relay.createRoom(pairing->token);
            transport = fakeRelayTransport(relay);
        }
        QTemporaryDir folder;
        const QString key = VaultCrypto::randomKey();
        const auto opened = openStore(folder.path(), key, pairing, transport);
        ClipboardStore& store = *opened;
        // A change, then the sync pass that follows it when paired.
        const auto change = [&](const QString& text) {
            const bool written = runUntilDone(store.update(textItem(text)));
            if (paired) {
                waitUntilIdle(store);
                EXPECT_TRUE(runUntilDone(store.sync(false))) << "the pass after " << text.toStdString();
            }
            return written;
        };
        ASSERT_TRUE(change(QStringLiteral("before")));
        const QString status = store.status();
        EXPECT_EQ(status, paired ? QStringLiteral("Synced · encrypted") : QStringLiteral("Local clipboard"));
        const QString checkpoint = QDir(folder.path()).filePath(QStringLiteral("vault.enc"));
        const qsizetype logBefore = test::ProgramLog::text().size();

        FileOperations::planFaults([](const FileOperations::Call& call) { return call.ofFolder ? EIO : 0; });
        ClipboardStoreTestAccess::snapshot(store); // a whole write, whose renames the folder flushes
        for (int i = 0; i < 4; ++i) {
            const QByteArray checkpointBefore = fileBytes(checkpoint);
            ASSERT_TRUE(change(QStringLiteral("unflushed %1").arg(i)));
            EXPECT_NE(fileBytes(checkpoint), checkpointBefore) << "change " << i << " is written whole";
            EXPECT_EQ(store.status(), QStringLiteral("Saved · not yet safe from power loss"));
        }
        // The log names the folder's flush, not the save of the file that took its name before it.
        const QString log = test::ProgramLog::text().mid(logBefore);
        EXPECT_EQ(log.count(QStringLiteral("could not be flushed")), 1);
        EXPECT_TRUE(log.contains(
            QStringLiteral("The data folder \"%1\" could not be flushed to the disk: Input/output error.")
                .arg(folder.path())))
            << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("Cannot save"))) << log.toStdString();

        FileOperations::planFaults(nullptr);
        for (int i = 0; i < 3; ++i) {
            const QByteArray checkpointBefore = fileBytes(checkpoint);
            ASSERT_TRUE(change(QStringLiteral("flushed %1").arg(i)));
            EXPECT_EQ(fileBytes(checkpoint), checkpointBefore) << "change " << i << " goes to the journal";
        }
        EXPECT_EQ(store.status(), status);
        EXPECT_EQ(test::ProgramLog::text().mid(logBefore).count(QStringLiteral("flushed to the disk again")),
                  1);
        EXPECT_EQ(libraryAfterAKill(folder.path(), key), encodeRecord(store.snapshot()));
        if (paired) {
            waitUntilIdle(store);
            relay.stop();
        }
    }
}

} // namespace
} // namespace quorvel
