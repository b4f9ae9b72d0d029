// The Vault session: its three states across unlock, lock, auto-lock and scene phases, the refusals of an
// unlock, and an unlock overtaken by a lock.

#include "store/VaultSession.h"
#include "VaultTestSupport.h"
#include "support/ManualSleep.h"

#include <gtest/gtest.h>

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
        vault.store =
            std::make_unique<ClipboardStore>(vault.folder.path(), vault.diskKey,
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
    vault.store.reset();
    vault.store = std::make_unique<ClipboardStore>(vault.folder.path(), vault.diskKey, vault.pairing,
                                                   gatedAuthenticator(vault.gate), nullptr);
    vault.store->setPaused(true);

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
    VaultStore vault;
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
    damaged.vaultKey = vaultItem(QStringLiteral("other"), vault.pairing.key).vaultKey; // another record's key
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

// --- The session alone, over a library of the test's own -------------------------------------------------

// A library that keeps what the session tells it, and projects the session again when asked to publish, as
// the store does.
struct OwnLibrary : VaultSession::Library {
    Snapshot library;
    std::optional<Pairing> paired = makePairing();
    QStringList errors;
    int publishes = 0;
    VaultSession* session = nullptr;
    mutable std::function<void()> onRead; // runs whenever the session reads the library

    const Snapshot& snapshot() const override
    {
        if (onRead) {
            onRead();
        }
        return library;
    }
    const std::optional<Pairing>& pairing() const override { return paired; }
    void setError(std::optional<QString> error) override { errors.append(error.value_or(QString())); }
    void publish() override
    {
        ++publishes;
        session->project();
    }
    Task<QByteArray> relay(QString, std::optional<QByteArray>, Pairing, qint64) override
    {
        throw AppError::message(QStringLiteral("No relay in this test."));
    }
    Task<void> storeRepair(Repair repair) override
    {
        if (std::optional<Snapshot> repaired = repair(library)) {
            library = std::move(*repaired);
        }
        co_return;
    }
};

// A session whose check hands back the pairing's key once `gate` opens.
struct LoneSession {
    OwnLibrary library;
    std::shared_ptr<Gate> gate;
    VaultSession session;

    explicit LoneSession(std::shared_ptr<Gate> checkGate = openGate())
        : gate(std::move(checkGate)), session(library, gatedAuthenticator(gate), nullptr, nullptr)
    {
        library.session = &session;
    }

    bool unlock() { return runUntilDone(session.unlock(), std::chrono::seconds(10)); }
};

// A record that does not open is reported when a session first meets it, not on every projection after;
// a changed record is opened again rather than served from the session's cache.
TEST(VaultSessionAlone, ADamagedRecordIsReportedOncePerSession)
{
    LoneSession lone;
    const QString key = lone.library.paired->key;
    const Clip readable = vaultItem(QStringLiteral("readable"), key);
    Clip damaged = vaultItem(QStringLiteral("lost"), key);
    damaged.vaultKey = vaultItem(QStringLiteral("other"), key).vaultKey; // another record's key
    lone.library.library.clips = {readable, damaged};

    ASSERT_TRUE(lone.unlock());
    EXPECT_EQ(lone.library.publishes, 1);
    ASSERT_EQ(lone.library.errors.size(), 1);
    EXPECT_TRUE(
        lone.library.errors.first().endsWith(QStringLiteral(" Your encrypted data has been preserved.")));

    Clip edited = LockedClipCrypto::open(readable, key);
    edited.text = QStringLiteral("edited");
    lone.library.library.clips.replace(0, LockedClipCrypto::seal(edited, key));
    lone.session.project();
    lone.session.project();
    EXPECT_EQ(textsOf(lone.session.clips()), QStringList{QStringLiteral("edited")});
    EXPECT_EQ(lone.session.damagedRecords(), ClipList{damaged});
    EXPECT_EQ(lone.library.errors.size(), 1);

    lone.session.lock();
    EXPECT_TRUE(lone.session.clips().isEmpty());
    EXPECT_TRUE(lone.session.damagedRecords().isEmpty());
    ASSERT_TRUE(lone.unlock());
    EXPECT_EQ(lone.library.errors.size(), 2); // a new session reports it again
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

        lone.library.paired = replacement;
        lone.gate->open();
        spinUntil([&] { return result->isSet(); });
        EXPECT_FALSE(result->take());
        EXPECT_FALSE(lone.session.unlocked());
        EXPECT_FALSE(lone.session.authenticating());
        EXPECT_FALSE(lone.session.key().has_value());
        EXPECT_EQ(lone.library.publishes, 0);
        EXPECT_TRUE(lone.library.errors.isEmpty());
    }
}

// The Vault's records are opened off the main thread on unlock: a lock that comes while they are opened
// voids that unlock, and a session opened later never shows what the voided one opened.
TEST(VaultSessionAlone, ALockWhileTheRecordsOpenVoidsTheUnlock)
{
    LoneSession lone;
    const QString key = lone.library.paired->key;
    lone.library.library.clips = {vaultItem(QStringLiteral("first"), key)};
    int reads = 0;
    lone.library.onRead = [&] {
        // The last read before the session opens is the one whose records go to the opening job.
        if (++reads == 2) {
            lone.session.lock();
            lone.library.library.clips = {vaultItem(QStringLiteral("second"), key)};
        }
    };
    EXPECT_FALSE(lone.unlock());
    EXPECT_FALSE(lone.session.unlocked());
    EXPECT_TRUE(lone.session.clips().isEmpty());
    EXPECT_EQ(lone.library.publishes, 0);

    lone.library.onRead = nullptr;
    ASSERT_TRUE(lone.unlock());
    EXPECT_EQ(textsOf(lone.session.clips()), QStringList{QStringLiteral("second")});
}

} // namespace
} // namespace quorvel
