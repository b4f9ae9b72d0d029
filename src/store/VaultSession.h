#pragma once

#include "platform/ApplicationState.h"
#include "platform/DeviceAuthenticator.h"
#include "records/Clip.h"
#include "records/Pairing.h"
#include "records/Snapshot.h"
#include "runtime/Spawn.h"
#include "runtime/Task.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class Library;
class SyncEngine;
struct VaultRepairCopy;

// The host's scene phase as the session hears it.
enum class VaultScenePhase { Active, Inactive, Background };

// The Vault session of one library: the device-owner check that opens it, the session key, the opened
// copies of the sealed Vault records, auto-lock and the host's scene phases, and the repair of incomplete
// Vault records that an unlock runs first. It owns all of that state. It reads the library, follows its
// publishing (the opened list is projected with every publish), and changes it (the repair) only as one
// change of the library's transaction; the pairing, the error line and the files it takes from the library,
// the relay's log from the sync engine. The library knows nothing of it: whoever builds both hands the
// library the session's key as a function. Lives on the main thread.
class VaultSession : public QObject {
    Q_OBJECT

public:
    // Stands in for device-owner authentication: given the pairing's key, returns the session key.
    using Authenticator = std::function<Task<QString>(QString)>;
    // The host's scene phase as sceneChanged() hears it.
    using ScenePhase = VaultScenePhase;
    // Installed by the application: brings the visible panel back to the front after an authentication and
    // answers whether the application became active. Never throws.
    using PresentAuthenticated = std::function<Task<bool>()>;

    // Without `injected`, unlocking asks `deviceAuthenticator` for a device-owner check and, without a
    // presentation hook, needs `applicationState` to be active afterwards.
    VaultSession(Library& library, SyncEngine& relay, Authenticator injected,
                 std::function<std::shared_ptr<DeviceAuthenticator>()> deviceAuthenticator,
                 std::shared_ptr<ApplicationState> applicationState, QObject* parent = nullptr);
    ~VaultSession() override;

    bool unlocked() const { return m_unlocked; }
    bool authenticating() const { return m_authenticating; }
    // The opened Vault items, newest first; empty while locked.
    const ClipList& clips() const { return m_clips; }
    // Vault records that did not open during the open session (as stored); empty while locked.
    const ClipList& damagedRecords() const { return m_damagedRecords; }
    // Counts the locks: a step of an unlock that finds it changed was overtaken by a lock.
    qint64 generation() const { return m_generation; }
    // The key of the open session (set just before the session is reported open).
    const std::optional<QString>& key() const { return m_key; }

    // Opens the session (repairing incomplete Vault records first). True when it is open at the end. Never
    // throws; refusals leave a sentence through the library, except when a lock overtook the unlock.
    Task<bool> unlock();
    // The same for a caller that reports a refusal in its own words (a backup's sheet): throws
    // AppError(`refusal`) when the session stays closed, with the session's own reason nested in it for the
    // log, and leaves the library's error alone, so that one failure is one sentence and one log line and
    // nothing of it comes back in a later alert.
    Task<void> unlockOrFail(QString refusal);
    // Ends the session at once. Always safe.
    void lock();
    // Background locks, inactive locks unless an authentication runs.
    void sceneChanged(ScenePhase phase);
    // Waits (at most `limit`) for the application to come to the front during an authentication. Throws
    // CancellationError only.
    Task<bool> awaitForeground(std::chrono::milliseconds limit);
    // Opens the library's Vault records again for the open session (cached ones are not re-opened). Runs at
    // the start of every publish of the library.
    void project();

    void setPresentAuthenticated(PresentAuthenticated hook);
    // How long a session stays open (five minutes by default). Applies to the next unlock.
    void setAutoLockInterval(std::chrono::milliseconds interval);
    // How the auto-lock waits (the real timer when empty); throws CancellationError when cancelled.
    using Sleep = std::function<Task<void>(std::chrono::milliseconds)>;
    void setSleep(Sleep sleep) { m_sleep = std::move(sleep); }

signals:
    void unlockedChanged();
    void authenticatingChanged();
    void clipsChanged();
    void damagedRecordsChanged();

private:
    // Why an unlock answered false, in the session's words: its sentence and, when a step failed, what was
    // being done and the failure.
    struct Refusal {
        QString sentence;
        const char* context = nullptr;
        std::exception_ptr cause;
    };
    // With `toCaller`, a refusal is kept there; without, it becomes the library's error.
    static Task<bool> runUnlock(QPointer<VaultSession> session, std::shared_ptr<Refusal> toCaller);
    static Task<void> runUnlockOrFail(QPointer<VaultSession> session, QString refusal);
    static void refuse(Library& library, const std::shared_ptr<Refusal>& toCaller, Refusal refusal);
    static void keepOvertaken(const std::shared_ptr<Refusal>& toCaller, Refusal failure);
    // The live Vault records of the library opened off the main thread: id -> (sealed record, opened item).
    // Records that do not open are left out (project() reports them).
    static Task<QHash<QString, QPair<SharedClip, SharedClip>>> openRecords(const Library& library,
                                                                           const QString& key);
    static Task<void> runAutoLock(QPointer<VaultSession> session, std::chrono::milliseconds delay,
                                  Sleep sleep);
    static Task<bool> runForegroundWait(QPointer<VaultSession> session, std::chrono::milliseconds limit);
    // Fetches complete copies of the library's incomplete Vault records from the relay's log and puts them
    // in place after a safety copy of the library; throws and leaves the library as it was on failure.
    static Task<void> recoverIncompleteRecords(QPointer<VaultSession> session, Pairing config,
                                               qint64 generation);
    // In a turn of the library: puts `copies` in place as one change and writes it, after a safety copy of
    // the library as it was; on failure puts back what the change replaced and throws.
    static Task<void> putCopiesInPlace(QPointer<VaultSession> session, Pairing config, qint64 generation,
                                       QHash<QString, VaultRepairCopy> found);
    std::shared_ptr<DeviceAuthenticator> makeContext() const;
    void invalidateContext();
    void startExpiry();
    bool applicationActive() const;
    void setUnlocked(bool unlocked);
    void setAuthenticating(bool authenticating);
    void setClips(ClipList clips);
    void setDamagedRecords(ClipList records);

    Library& m_library;  // changed only by the repair, every other step reads it
    SyncEngine& m_relay; // the repair's requests to the relay
    Authenticator m_injected;
    std::function<std::shared_ptr<DeviceAuthenticator>()> m_deviceAuthenticator;
    std::shared_ptr<ApplicationState> m_applicationState;

    bool m_unlocked = false;
    bool m_authenticating = false;
    ClipList m_clips;
    ClipList m_damagedRecords;
    QHash<QString, QPair<SharedClip, SharedClip>> m_cache; // id -> (sealed record, opened item)
    std::optional<QString> m_key;
    qint64 m_generation = 0;
    std::optional<TaskHandle> m_expiry;
    std::shared_ptr<DeviceAuthenticator> m_context;
    std::optional<ScenePhase> m_scenePhase;
    PresentAuthenticated m_presentAuthenticated;
    std::chrono::milliseconds m_autoLockInterval{300000};
    Sleep m_sleep;
};

} // namespace quorvel
