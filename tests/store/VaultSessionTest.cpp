// The Vault session: its three states across unlock, lock, auto-lock and scene phases, the refusals of an
// unlock, an unlock overtaken by a lock, and the repair as one change of the library.

#include "store/VaultSession.h"
#include "VaultTestSupport.h"
#include "platform/FileOperations.h"
#include "records/EventPage.h"
#include "store/Library.h"
#include "store/LibraryFile.h"
#include "store/LibraryWriter.h"
#include "store/SyncCodec.h"
#include "store/SyncEngine.h"
#include "support/ManualSleep.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

const QString authFailed =
    QStringLiteral("Vault stayed locked. Authentication was cancelled or unavailable.");

TEST(VaultSession, UnlockOpensTheVaultOnceAndLockEndsIt)
{
    VaultStore vault;
    vault.plant({vaultItem(QStringLiteral("older secret"), vault.pairing.key, 100),
                 vaultItem(QStringLiteral("newer secret"), vault.pairing.key, 200),
                 textItem(QStringLiteral("plain"))});
    ASSERT_TRUE(vault.isLocked());

    EXPECT_TRUE(vault.unlock());
    EXPECT_TRUE(vault.store->vaultUnlocked());
    EXPECT_FALSE(vault.store->vaultAuthenticating());
    EXPECT_EQ(textsOf(vault.store->vaultClips()),
              (QStringList{QStringLiteral("newer secret"), QStringLiteral("older secret")}));
    EXPECT_FALSE(vault.store->error().has_value());

    // Already open: true at once, no second check.
    EXPECT_TRUE(vault.unlock());
    EXPECT_EQ(vault.gate->arrivals, 1);

    const qint64 generation = vault.store->vaultGeneration();
    vault.store->lockVault();
    vault.store->lockVault();
    EXPECT_TRUE(vault.isLocked());
    EXPECT_EQ(vault.store->vaultGeneration(), generation + 2);
    EXPECT_EQ(vault.library().clips.size(), 3); // the sealed records stay
}

TEST(VaultSession, RefusalsLeaveTheVaultLockedWithTheirSentence)
{
    struct Case {
        const char* name;
        bool paired;
        std::optional<QString> sessionKey; // what the authenticator answers instead of the pairing key
        bool authenticatorFails;
        std::optional<QString> sentence;
    };
    const QList<Case> cases = {
        {"no pairing", false, std::nullopt, false,
         QStringLiteral("Sign in to use Vault across your devices.")},
        {"authentication fails", true, std::nullopt, true, authFailed},
        {"another session key", true, VaultCrypto::randomKey(), false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VaultStore vault(c.paired);
        vault.plant({vaultItem(QStringLiteral("secret"), vault.pairing.key)});
        auto gate = std::make_shared<Gate>();
        c.authenticatorFails ? gate->fail() : gate->open();
        vault.store.reset();
        vault.store = openInjected(vault.folder.path(), vault.diskKey,
                                   c.paired ? std::optional<Pairing>(vault.pairing) : std::nullopt,
                                   gatedAuthenticator(gate, c.sessionKey), nullptr);
        vault.store->setPaused(true);

        EXPECT_FALSE(vault.unlock());
        EXPECT_TRUE(vault.isLocked()); // never left in Authenticating
        EXPECT_EQ(vault.store->error(), c.sentence);
    }
}

TEST(VaultSession, DeviceCheckWithoutAnInjectedAuthenticator)
{
    struct Case {
        const char* name;
        bool usable;
        bool answer;
        std::optional<bool> hook; // absent: no hook installed (and no active window in a test process)
        bool unlocked;
        std::optional<QString> sentence;
    };
    const QList<Case> cases = {
        {"no device password", false, true, true, false,
         QStringLiteral("Set up a device password or passcode to use Vault.")},
        {"declined without error", true, false, true, false, std::nullopt},
        {"hook brings the panel back", true, true, true, true, std::nullopt},
        {"hook could not bring it back", true, true, false, false, std::nullopt},
        {"no hook, application not active", true, true, std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = std::make_shared<ScriptedDeviceAuthenticator>();
        device->usable = c.usable;
        device->answer = c.answer;
        VaultStore vault(true, nullptr, false, deviceServices(device));
        vault.plant({vaultItem(QStringLiteral("secret"), vault.pairing.key)});
        if (c.hook) {
            const bool answer = *c.hook;
            vault.store->setPresentAuthenticatedVault([answer]() -> Task<bool> {
                return [](bool value) -> Task<bool> { co_return value; }(answer);
            });
        }
        EXPECT_EQ(vault.unlock(), c.unlocked);
        EXPECT_EQ(vault.store->vaultUnlocked(), c.unlocked);
        EXPECT_FALSE(vault.store->vaultAuthenticating());
        EXPECT_EQ(vault.store->error(), c.sentence);
        EXPECT_EQ(device->gate->arrivals, c.usable ? 1 : 0);
    }
}

TEST(VaultSession, ALockDuringAuthenticationVoidsTheUnlockSilently)
{
    VaultStore vault;
    vault.plant({vaultItem(QStringLiteral("secret"), vault.pairing.key)});
    vault.gate = std::make_shared<Gate>();
    vault.reopen();

    std::optional<bool> first;
    spawn(recordUnlock(vault.store.get(), &first));
    spinUntil([&] { return vault.store->vaultAuthenticating() && vault.gate->arrivals == 1; });

    // A second unlock while the first authenticates asks nothing and answers false.
    EXPECT_FALSE(vault.unlock());
    EXPECT_EQ(vault.gate->arrivals, 1);
    EXPECT_TRUE(vault.store->vaultAuthenticating());

    vault.store->lockVault();
    EXPECT_TRUE(vault.isLocked());
    vault.gate->open();
    spinUntil([&] { return first.has_value(); });
    EXPECT_FALSE(*first);
    EXPECT_TRUE(vault.isLocked());
    EXPECT_FALSE(vault.store->error().has_value());
}

TEST(VaultSession, ALockWithdrawsTheDevicePrompt)
{
    auto device = std::make_shared<ScriptedDeviceAuthenticator>();
    device->gate = std::make_shared<Gate>();
    VaultStore vault(true, nullptr, false, deviceServices(device));

    std::optional<bool> result;
    spawn(recordUnlock(vault.store.get(), &result));
    spinUntil([&] { return device->gate->arrivals == 1; });
    vault.store->lockVault();
    EXPECT_TRUE(device->invalidated);
    device->gate->fail(); // a withdrawn prompt ends its evaluation with a failure
    spinUntil([&] { return result.has_value(); });
    EXPECT_FALSE(*result);
    EXPECT_TRUE(vault.isLocked());
    EXPECT_FALSE(vault.store->error().has_value());
}

TEST(VaultSession, AutoLockFiresAfterTheIntervalAndALockCancelsIt)
{
    VaultStore vault;
    ManualSleep timers;
    vault.store->setTimerSleep(timers.function());
    vault.store->setVaultAutoLockInterval(2000ms);

    ASSERT_TRUE(vault.unlock());
    EXPECT_EQ(timers.waiting(), std::vector{2000ms});
    vault.store->lockVault(); // cancels the first timer
    EXPECT_TRUE(timers.waiting().empty());
    ASSERT_TRUE(vault.unlock());
    EXPECT_TRUE(vault.store->vaultUnlocked());
    // The second session's own interval runs out.
    EXPECT_EQ(timers.release(), std::vector{2000ms});
    EXPECT_TRUE(vault.isLocked());
}

TEST(VaultSession, ScenePhases)
{
    using Phase = ClipboardStore::ScenePhase;
    struct Case {
        Phase phase;
        bool authenticating;
        bool locks;
    };
    const QList<Case> cases = {
        {Phase::Background, false, true}, {Phase::Background, true, true}, {Phase::Inactive, false, true},
        {Phase::Inactive, true, false},   {Phase::Active, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.phase) * 10 + int(c.authenticating));
        VaultStore vault;
        std::optional<bool> result;
        if (c.authenticating) {
            vault.gate->opened = false;
            spawn(recordUnlock(vault.store.get(), &result));
            spinUntil([&] { return vault.store->vaultAuthenticating(); });
        } else {
            ASSERT_TRUE(vault.unlock());
        }
        const qint64 generation = vault.store->vaultGeneration();
        vault.store->vaultSceneChanged(c.phase);
        EXPECT_EQ(vault.store->vaultGeneration() != generation, c.locks);
        vault.gate->open();
        if (c.authenticating) {
            spinUntil([&] { return result.has_value(); });
        }
        EXPECT_EQ(vault.store->vaultUnlocked(), !c.locks);
    }
}

// Waits for the Vault's foreground in the background and keeps its answer.
Task<void> recordForeground(ClipboardStore* store, std::optional<bool>* result)
{
    *result = co_await store->awaitVaultForeground(std::chrono::minutes(1));
}

TEST(VaultSession, ForegroundWaitFollowsTheApplicationState)
{
    auto application = std::make_shared<ManualApplicationState>();
    Services services;
    services.applicationState = application;
    VaultStore vault(true, nullptr, true, services);
    const auto waitNoLonger = [&] { return runUntilDone(vault.store->awaitVaultForeground(0ms)); };

    application->setActive(true);
    EXPECT_FALSE(waitNoLonger()); // no authentication running

    vault.gate->opened = false;
    std::optional<bool> unlocked;
    spawn(recordUnlock(vault.store.get(), &unlocked));
    spinUntil([&] { return vault.store->vaultAuthenticating(); });

    EXPECT_TRUE(waitNoLonger()); // already in front
    application->setActive(false);
    EXPECT_FALSE(waitNoLonger()); // behind, and no time left to wait

    // Coming to the front ends a long wait.
    std::optional<bool> inFront;
    spawn(recordForeground(vault.store.get(), &inFront));
    QCoreApplication::processEvents();
    EXPECT_FALSE(inFront.has_value());
    application->setActive(true);
    spinUntil([&] { return inFront.has_value(); });
    EXPECT_EQ(inFront, true);

    vault.store->vaultSceneChanged(ClipboardStore::ScenePhase::Inactive); // no lock while authenticating
    EXPECT_FALSE(waitNoLonger());                                         // active host, inactive scene
    vault.store->vaultSceneChanged(ClipboardStore::ScenePhase::Active);
    EXPECT_TRUE(waitNoLonger());

    // A lock during the wait makes it answer false at the next change.
    application->setActive(false);
    std::optional<bool> afterLock;
    spawn(recordForeground(vault.store.get(), &afterLock));
    QCoreApplication::processEvents();
    vault.store->lockVault();
    application->setActive(true);
    spinUntil([&] { return afterLock.has_value(); });
    EXPECT_EQ(afterLock, false);
    vault.gate->open();
    spinUntil([&] { return unlocked.has_value(); });
}

TEST(VaultSession, ForegroundWaitWithoutAnApplicationStateIsNeverInFront)
{
    VaultStore vault(true, nullptr, true, {}, false);
    vault.gate->opened = false;
    std::optional<bool> unlocked;
    spawn(recordUnlock(vault.store.get(), &unlocked));
    spinUntil([&] { return vault.store->vaultAuthenticating(); });
    EXPECT_FALSE(runUntilDone(vault.store->awaitVaultForeground(std::chrono::minutes(1))));
    vault.gate->open();
    spinUntil([&] { return unlocked.has_value(); });
}

// One Vault record that does not open is reported and can be deleted; the others stay readable.
TEST(VaultSession, ADamagedRecordDoesNotHideTheOthers)
{
    VaultStore vault;
    Clip damaged = vaultItem(QStringLiteral("lost"), vault.pairing.key);
    damaged.vaultKey() =
        vaultItem(QStringLiteral("other"), vault.pairing.key).vaultKey(); // another record's key
    vault.plant({vaultItem(QStringLiteral("readable"), vault.pairing.key), damaged});

    EXPECT_TRUE(vault.unlock());
    EXPECT_TRUE(vault.store->vaultUnlocked());
    EXPECT_EQ(textsOf(vault.store->vaultClips()), QStringList{QStringLiteral("readable")});
    ASSERT_EQ(vault.store->damagedVaultRecords().size(), 1);
    EXPECT_EQ(vault.store->damagedVaultRecords().first().id, damaged.id);
    ASSERT_TRUE(vault.store->error().has_value());
    EXPECT_TRUE(vault.store->error()->endsWith(QStringLiteral(" Your encrypted data has been preserved.")));

    Clip deletion = damaged;
    deletion.deleted = true;
    EXPECT_TRUE(runUntilDone(vault.store->update(deletion)));
    EXPECT_TRUE(vault.store->damagedVaultRecords().isEmpty());
    EXPECT_EQ(textsOf(vault.store->vaultClips()), QStringList{QStringLiteral("readable")});
    EXPECT_FALSE(vault.store->error().has_value());

    vault.store->lockVault();
    EXPECT_TRUE(vault.store->damagedVaultRecords().isEmpty());
}

// --- The session alone, over a library of the test's own ------------------------------------------------

const QString repairSentence = QStringLiteral(
    "Vault could not reload its incomplete records. Check your connection and try again. Your local data is "
    "unchanged.");

// One relay answer: the next of the pages the test gave, or a lost connection when none is left.
Task<QByteArray> servePage(QList<QByteArray>* pages)
{
    if (pages->isEmpty()) {
        throw AppError::message(QStringLiteral("The network connection was lost."));
    }
    co_return pages->takeFirst();
}

// The library of the session over a temporary folder, a real one: the test follows what the session makes
// it do through its signals and files. It keeps the sentences shown, counts the publishes, and for each
// checkpoint that landed keeps the library it published, whether that publish came while the change was
// still open in its turn, and what the publish would have worked out again. The relay's pages it was given
// are what the sync engine answers (none left: the relay is unreachable); failures of the disk are planned
// through the file operations.
struct OwnStore {
    QString folder;
    QString diskKey = VaultCrypto::randomKey();
    Library library{Services{}};
    QStringList errors;
    int publishes = 0;
    QList<QByteArray> pages;
    QList<Snapshot> saved;
    bool changeOpenDuringSave = false;
    std::optional<LibraryWriter::Replacements> replaced;
    qint64 landed = 0; // the last checkpoint seen on disk
    qint64 checkpointsAtStart = 0;

    explicit OwnStore(const QString& path) : folder(path)
    {
        library.openAt(folder, diskKey, makePairing());
        QObject::connect(&library, &Library::errorChanged, [this] {
            if (library.error()) {
                errors.append(*library.error());
            }
        });
        QObject::connect(&library, &Library::publishing, [this] { published(); });
    }
    ~OwnStore() { FileOperations::planFault(std::nullopt); }

    const std::optional<Pairing>& pairing() const { return library.pairing(); }
    void setPairing(std::optional<Pairing> pairing) { library.setPairing(std::move(pairing)); }
    LibraryWriter& writer() { return LibraryTestAccess::writer(library); }

    // Puts `records` in the library and writes it, as an earlier start left it.
    void plant(const QList<Clip>& records)
    {
        LibraryTestAccess::snapshot(library).clips = ClipList(records);
        landed = writer().checkpointVersion() + 1; // this write's, which is not one of the session's
        LibraryTestAccess::save(library);
        checkpointsAtStart = writer().checkpointVersion();
        publishes = 0;
    }
    RelayTransport relay()
    {
        return [pages = &pages](QString, std::optional<QByteArray>, Pairing) { return servePage(pages); };
    }
    // The safety copy is written to a file of its own and renamed into place: the first rename fails.
    static void failSafetyCopy()
    {
        FileOperations::planFault(FileOperations::Fault{FileOperations::Kind::Rename, 1, EIO});
    }
    // The first write is the safety copy's; the second, the change's checkpoint, fails.
    static void failCheckpoint()
    {
        FileOperations::planFault(FileOperations::Fault{FileOperations::Kind::Write, 2, ENOSPC});
    }
    // The checkpoints asked for since the library was planted.
    qint64 saves() { return writer().checkpointVersion() - checkpointsAtStart; }
    // The safety copies in the folder, opened.
    QList<Snapshot> safetyCopies() const
    {
        QList<Snapshot> copies;
        const QDir dir(folder);
        for (const QString& name :
             dir.entryList({QStringLiteral("vault-before-repair-*.enc")}, QDir::Files)) {
            QFile file(dir.filePath(name));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            copies.append(decodeRecord<Snapshot>(
                VaultCrypto::openAscii(file.readAll(), diskKey, QStringLiteral("local"))));
        }
        return copies;
    }

private:
    void published()
    {
        ++publishes;
        const qint64 written = LibraryTestAccess::libraryFile(library).latestVersion();
        if (written == landed) {
            return;
        }
        landed = written;
        saved.append(library.snapshot());
        changeOpenDuringSave = writer().changing() && writer().writeLock().isLocked();
        // What the change left for the lists to work out again, taken before the publish takes it.
        replaced = writer().takeReplacements();
    }
};

// A session whose device-owner check proves the owner once `gate` opens, with the application in front.
struct LoneSession {
    QTemporaryDir folder;
    OwnStore store{folder.path()};
    std::shared_ptr<Gate> gate;
    SyncEngine relay;
    VaultSession session;

    explicit LoneSession(std::shared_ptr<Gate> checkGate = openGate())
        : gate(std::move(checkGate)), relay(store.library, store.relay()),
          session(
              store.library, relay, {},
              [gate = gate] {
                  auto device = std::make_shared<ScriptedDeviceAuthenticator>();
                  device->gate = gate;
                  return device;
              },
              applicationInFront())
    {
    }

    bool unlock() { return runUntilDone(session.unlock(), std::chrono::seconds(10)); }
};

// A record that does not open is reported when a session first meets it, not on every projection after;
// a changed record is opened again rather than served from the session's cache.
TEST(VaultSessionAlone, ADamagedRecordIsReportedOncePerSession)
{
    LoneSession lone;
    const QString key = lone.store.pairing()->key;
    const Clip readable = vaultItem(QStringLiteral("readable"), key);
    Clip damaged = vaultItem(QStringLiteral("lost"), key);
    damaged.vaultKey() = vaultItem(QStringLiteral("other"), key).vaultKey(); // another record's key
    lone.store.plant({readable, damaged});

    ASSERT_TRUE(lone.unlock());
    EXPECT_EQ(lone.store.publishes, 1);
    ASSERT_EQ(lone.store.errors.size(), 1);
    EXPECT_TRUE(
        lone.store.errors.first().endsWith(QStringLiteral(" Your encrypted data has been preserved.")));

    Clip edited = LockedClipCrypto::open(readable, key);
    edited.text = QStringLiteral("edited");
    lone.store.writer().replace(LockedClipCrypto::seal(edited, key));
    lone.session.project();
    lone.session.project();
    EXPECT_EQ(textsOf(lone.session.clips()), QStringList{QStringLiteral("edited")});
    EXPECT_EQ(lone.session.damagedRecords(), ClipList{damaged});
    EXPECT_EQ(lone.store.errors.size(), 1);

    lone.session.lock();
    EXPECT_TRUE(lone.session.clips().isEmpty());
    EXPECT_TRUE(lone.session.damagedRecords().isEmpty());
    lone.store.library.setError(std::nullopt); // so that the same sentence shown again is seen
    ASSERT_TRUE(lone.unlock());
    EXPECT_EQ(lone.store.errors.size(), 2); // a new session reports it again
}

// The pairing the check was made for must still be the library's when the check answers: a session is never
// opened with the key of a pairing that was replaced or removed meanwhile.
TEST(VaultSessionAlone, APairingChangedDuringTheCheckKeepsTheVaultLocked)
{
    const std::vector<std::pair<const char*, std::optional<Pairing>>> cases = {
        {"replaced", makePairing()},
        {"removed", std::nullopt},
    };
    for (const auto& [name, replacement] : cases) {
        SCOPED_TRACE(name);
        LoneSession lone(std::make_shared<Gate>());
        const auto result = startTask(lone.session.unlock());
        spinUntil([&] { return lone.gate->arrivals == 1; });
        ASSERT_TRUE(lone.session.authenticating());

        lone.store.setPairing(replacement);
        lone.gate->open();
        spinUntil([&] { return result->isSet(); });
        EXPECT_FALSE(result->take());
        EXPECT_FALSE(lone.session.unlocked());
        EXPECT_FALSE(lone.session.authenticating());
        EXPECT_FALSE(lone.session.key().has_value());
        EXPECT_EQ(lone.store.publishes, 0);
        EXPECT_TRUE(lone.store.errors.isEmpty());
    }
}

// Runs while an unlock waits for its opening job: locks, changes the Vault record in the library, and
// unlocks again when asked to.
Task<std::optional<bool>> lockWhileOpening(LoneSession* lone, Clip changed, bool unlockAgain)
{
    // The check answered at once and nothing needed repair: the unlock is past the check and not open yet,
    // so it waits for the job that opens the records, whose answer cannot have come before this task.
    EXPECT_EQ(lone->gate->arrivals, 1);
    EXPECT_TRUE(lone->session.authenticating());
    EXPECT_FALSE(lone->session.unlocked());
    lone->session.lock();
    lone->store.writer().replace(changed);
    if (!unlockAgain) {
        co_return std::nullopt;
    }
    auto again = lone->session.unlock();
    co_return co_await std::move(again);
}

// The Vault's records are opened off the main thread on unlock: a lock that comes while they are opened
// voids that unlock and drops what its job opened, and an unlock made meanwhile opens the session with what
// the library holds then.
TEST(VaultSessionAlone, ALockWhileTheRecordsOpenDropsWhatTheyOpened)
{
    for (const bool unlockAgain : {false, true}) {
        SCOPED_TRACE(unlockAgain ? "unlocked again" : "locked");
        LoneSession lone;
        const QString key = lone.store.pairing()->key;
        const Clip first = vaultItem(QStringLiteral("first"), key);
        lone.store.plant({first});
        Clip second = LockedClipCrypto::open(first, key);
        second.text = QStringLiteral("second");

        // Both tasks start on the next turn, in this order: the unlock runs up to its opening job, then the
        // second task runs before the job's answer is taken in.
        const auto voided = startTask(lone.session.unlock());
        const auto during =
            startTask(lockWhileOpening(&lone, LockedClipCrypto::seal(second, key), unlockAgain));
        spinUntil([&] { return voided->isSet() && during->isSet(); });

        EXPECT_FALSE(voided->take());
        EXPECT_EQ(during->take(), unlockAgain ? std::optional(true) : std::nullopt);
        EXPECT_EQ(lone.session.unlocked(), unlockAgain);
        EXPECT_FALSE(lone.session.authenticating());
        EXPECT_EQ(lone.store.publishes, unlockAgain ? 1 : 0);
        EXPECT_EQ(textsOf(lone.session.clips()),
                  unlockAgain ? QStringList{QStringLiteral("second")} : QStringList());
        EXPECT_TRUE(lone.store.errors.isEmpty());
    }
}

// An incomplete Vault record of the library and the relay's page that holds a complete copy of it.
struct IncompleteRecord {
    Clip complete;
    Clip incomplete;
    qint64 seq = 7;

    explicit IncompleteRecord(const QString& key) : complete(vaultItem(QStringLiteral("secret"), key))
    {
        incomplete = complete;
        incomplete.vaultBlob().reset();
    }

    QByteArray page(const QString& key) const
    {
        EventPage page;
        page.events = {RemoteEvent{complete.id, seq, SyncCodec::sealRecord(complete, key)}};
        page.cursor = seq;
        return encodeRecord(page);
    }
};

// The repair is one change of the writer under its write lock: the complete copy takes the place of the
// incomplete record after a safety copy of the library as it was, and nothing else of the library is
// replaced.
TEST(VaultSessionAlone, ARepairReplacesTheIncompleteRecordAsOneChange)
{
    LoneSession lone;
    const QString key = lone.store.pairing()->key;
    const IncompleteRecord record(key);
    lone.store.plant({textItem(QStringLiteral("plain")), record.incomplete});
    lone.store.pages = {record.page(key)};
    const Snapshot before = lone.store.writer().snapshot();

    ASSERT_TRUE(lone.unlock());
    EXPECT_EQ(lone.store.writer().position(record.complete.id), 1);
    EXPECT_EQ(*lone.store.writer().find(record.complete.id), record.complete);
    EXPECT_EQ(lone.store.writer().snapshot().revisions.value(record.complete.id), record.seq);
    ASSERT_EQ(lone.store.safetyCopies().size(), 1);
    EXPECT_EQ(lone.store.safetyCopies().first().clips, before.clips);
    EXPECT_EQ(lone.store.saves(), 1);
    EXPECT_TRUE(lone.store.changeOpenDuringSave);
    ASSERT_EQ(lone.store.saved.size(), 1);
    EXPECT_EQ(lone.store.saved.first().clips, lone.store.writer().snapshot().clips);
    EXPECT_FALSE(lone.store.writer().changing());
    EXPECT_FALSE(lone.store.writer().writeLock().isLocked());
    ASSERT_TRUE(lone.store.replaced.has_value());
    const LibraryWriter::Replacements replaced = *lone.store.replaced;
    EXPECT_FALSE(replaced.whole);
    EXPECT_TRUE(replaced.unknown.isEmpty());
    EXPECT_EQ(replaced.before.keys(), QList<QString>{record.complete.id});
    EXPECT_EQ(textsOf(lone.session.clips()), QStringList{QStringLiteral("secret")});
    EXPECT_TRUE(lone.store.errors.isEmpty());
}

// A repair that fails at any step leaves the library as it was, closes its change, lets go of the write lock
// and writes nothing; the unlock ends locked with its sentence.
TEST(VaultSessionAlone, AFailedRepairLeavesTheLibraryAsItWas)
{
    struct Case {
        const char* name;
        bool relayAnswers;
        bool copyFails;
        bool saveFails;
        qsizetype safetyCopies;
        int saves;
    };
    const QList<Case> cases = {
        {"relay unreachable", false, false, false, 0, 0},
        {"safety copy fails", true, true, false, 0, 0},
        {"write fails", true, false, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoneSession lone;
        const QString key = lone.store.pairing()->key;
        const IncompleteRecord record(key);
        lone.store.plant({record.incomplete, textItem(QStringLiteral("plain"))});
        if (c.relayAnswers) {
            lone.store.pages = {record.page(key)};
        }
        if (c.copyFails) {
            lone.store.failSafetyCopy();
        }
        if (c.saveFails) {
            lone.store.failCheckpoint();
        }
        const Snapshot before = lone.store.writer().snapshot();

        EXPECT_FALSE(lone.unlock());
        EXPECT_EQ(lone.store.errors, QStringList{repairSentence});
        EXPECT_FALSE(lone.session.unlocked());
        EXPECT_FALSE(lone.session.authenticating());
        EXPECT_EQ(lone.store.writer().snapshot().clips, before.clips);
        EXPECT_EQ(lone.store.writer().snapshot().revisions, before.revisions);
        EXPECT_EQ(lone.store.writer().position(record.incomplete.id), 0);
        EXPECT_EQ(*lone.store.writer().find(record.incomplete.id), record.incomplete);
        EXPECT_FALSE(lone.store.writer().changing());
        EXPECT_FALSE(lone.store.writer().writeLock().isLocked());
        EXPECT_EQ(lone.store.safetyCopies().size(), c.safetyCopies);
        EXPECT_EQ(lone.store.saves(), c.saves);
        EXPECT_TRUE(lone.store.saved.isEmpty());
    }
}

// Runs while a repair's safety copy is written: the repair holds its turn and has asked for no checkpoint
// yet. Locks the session.
Task<void> lockWhileTheSafetyCopyIsWritten(LoneSession* lone)
{
    EXPECT_TRUE(lone->store.writer().writeLock().isLocked());
    EXPECT_TRUE(lone->store.pages.isEmpty()); // the copy was fetched
    EXPECT_TRUE(lone->session.authenticating());
    EXPECT_EQ(lone->store.saves(), 0);
    lone->session.lock();
    co_return;
}

// A lock while the safety copy is written ends the repair there, silently: the library stays as it was.
TEST(VaultSessionAlone, ALockWhileTheSafetyCopyIsWrittenChangesNothing)
{
    LoneSession lone;
    const QString key = lone.store.pairing()->key;
    const IncompleteRecord record(key);
    lone.store.plant({record.incomplete});
    lone.store.pages = {record.page(key)};
    const Snapshot before = lone.store.writer().snapshot();

    // Both tasks start on the next turn, in this order: the check answers at once and the relay's page is
    // at hand, so the unlock runs up to the safety copy's job, and the second task runs before the job's
    // answer is taken in.
    const auto result = startTask(lone.session.unlock());
    const auto during = startTask(lockWhileTheSafetyCopyIsWritten(&lone));
    spinUntil([&] { return result->isSet() && during->isSet(); });

    EXPECT_FALSE(result->take());
    EXPECT_FALSE(lone.session.unlocked());
    EXPECT_TRUE(lone.store.errors.isEmpty());
    EXPECT_EQ(lone.store.writer().snapshot().clips, before.clips);
    EXPECT_EQ(lone.store.saves(), 0);
    EXPECT_FALSE(lone.store.writer().writeLock().isLocked());
}

// The copies are weighed under the write lock against the library as it is then: a record completed by a
// change that held the lock meanwhile is left as that change wrote it, and nothing is written.
TEST(VaultSessionAlone, ARecordCompletedWhileTheRepairWaitsForTheLockIsLeftAlone)
{
    LoneSession lone;
    const QString key = lone.store.pairing()->key;
    const IncompleteRecord record(key);
    lone.store.plant({record.incomplete});
    lone.store.pages = {record.page(key)};
    std::optional<AsyncMutex::Guard> held = lone.store.writer().writeLock().tryLock();
    ASSERT_TRUE(held.has_value());

    const auto result = startTask(lone.session.unlock());
    spinUntil([&] { return lone.store.pages.isEmpty(); }); // the copy was fetched
    Clip local = LockedClipCrypto::open(record.complete, key);
    local.text = QStringLiteral("written here");
    const Clip completed = LockedClipCrypto::seal(local, key);
    lone.store.writer().replace(completed);
    held.reset();
    spinUntil([&] { return result->isSet(); });

    EXPECT_TRUE(result->take());
    EXPECT_EQ(*lone.store.writer().find(record.complete.id), completed);
    EXPECT_TRUE(lone.store.safetyCopies().isEmpty());
    EXPECT_EQ(lone.store.saves(), 0);
    EXPECT_EQ(textsOf(lone.session.clips()), QStringList{QStringLiteral("written here")});
}

} // namespace
} // namespace quorvel
