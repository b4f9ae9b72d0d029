#pragma once

#include "platform/Services.h"
#include "records/Clip.h"
#include "records/Pairing.h"
#include "records/Snapshot.h"
#include "runtime/SharedTask.h"
#include "runtime/Spawn.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"
#include "store/LibraryProjection.h"
#include "store/LibraryWriter.h"
#include "store/RelayAPI.h"
#include "store/SyncEngine.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class ClipIntake;
class ImageTextPass;
class InboxFolder;
class LibraryBackup;
class LibraryFile;
class VaultSession;
enum class Priority;
enum class VaultScenePhase;
struct EncodedRecord;

// The one store of the library on this device: the whole library as one Snapshot in memory, sealed on disk
// in "vault.enc", the single write path for every edit, and the sync engine that keeps the library in step
// with a relay. It lives on the main thread; every published field has a getter and a change signal that is
// emitted after the new value is stored, and only when the value really changed.
class ClipboardStore : public QObject {
    Q_OBJECT

public:
    // Stands in for device-owner authentication: given the pairing's key, returns the Vault session key.
    using VaultAuthenticator = std::function<Task<QString>(QString)>;

    struct CredentialNotice {
        QString id;
        QString reason;
        bool isProtected = false; // sealed into the Vault (true) or left in ordinary history (false)
        bool operator==(const CredentialNotice&) const = default;
    };

    // The library of this user through the program's services; it is opened by start(). Until then the
    // store refuses to write, as one whose storage is unavailable.
    explicit ClipboardStore(Services services, QObject* parent = nullptr);
    // The same with the relay reached through `relay` (tests of the program's wiring point it at a fake).
    ClipboardStore(Services services, RelayTransport relay, QObject* parent = nullptr);

    // Opens the library: data folder, the secret items "diskKey", "deviceID" and "pairing" (each awaited in
    // turn, so a keyring that asks to be unlocked never freezes the program), then "vault.enc". Only values
    // that are new are written back. Never throws; a failed start leaves a store whose status is "Storage
    // unavailable" and that refuses to write. Later calls do nothing.
    Task<void> start();

    // An independent store over `directory` sealed with `diskKey`, with replacements for device
    // authentication and the relay transport. Uses only the services it is given: without a secret store
    // the pairing lives in memory only, without preferences nothing is read from or written to them.
    // Throws the error of the first step that fails.
    ClipboardStore(const QString& directory, const QString& diskKey, std::optional<Pairing> pairing,
                   VaultAuthenticator vaultAuthenticator, RelayTransport requestOverride,
                   Services services = {}, QObject* parent = nullptr);

    ~ClipboardStore() override;

    // --- Published state --------------------------------------------------------------------------------
    const ClipList& clips() const { return m_clips; }
    const ClipList& categories() const { return m_categories; }
    const ClipList& vaultClips() const;
    const ClipList& devices() const { return m_devices; }
    const std::optional<Pairing>& pairing() const { return m_pairing; }
    const QString& status() const { return m_status; }
    const std::optional<QString>& error() const { return m_error; }
    // A line beside the error that tells which case it was (the copy that was too large), or none.
    const std::optional<QString>& errorDetail() const { return m_errorDetail; }
    // Sets the error without a detail.
    void setError(std::optional<QString> error);
    void setError(const QString& error, const QString& detail);
    const std::optional<QString>& lastSyncError() const { return m_lastSyncError; }
    bool paused() const { return m_paused; }
    // Also stores the value under "paused" in the preferences (not for an injected store).
    void setPaused(bool paused);
    bool vaultUnlocked() const;
    bool vaultAuthenticating() const;
    const std::optional<CredentialNotice>& credentialNotice() const { return m_credentialNotice; }
    // True while a sync pass runs (views show "Syncing…", unpairing refuses); signalled by busyChanged().
    bool busy() const { return m_sync->busy(); }

    // --- Derived values ---------------------------------------------------------------------------------
    int pendingCount() const { return int(m_writer.snapshot().pending.size()); }
    // Seconds since 1970 of the end of the last completed sync.
    std::optional<double> lastSynced() const { return m_writer.snapshot().lastSynced; }
    qint64 usedBytes() const;
    QString syncState(const Clip& record) const;
    // "transferDeviceName" when set and not empty, else the host's name, else "Linux".
    QString deviceName() const;
    const QString& deviceID() const { return m_deviceID; }
    bool isFromCurrentDevice(const Clip& record) const;
    bool storageReady() const { return m_storageReady; }
    // The library file.
    const QString& file() const { return m_file; }
    // The whole library state (read-only; every change goes through the store's operations).
    const Snapshot& snapshot() const { return m_writer.snapshot(); }

    // --- Operations -------------------------------------------------------------------------------------
    // Every operation that changes the library returns a Task: the change is applied in memory under the
    // store's write lock, the checkpoint is encoded, sealed and written off the main thread, and only then is
    // the new state published. When the awaiting caller goes on, the change is on disk, or the library is put
    // back exactly as before the change and the reason is in error(). Changes run one at a time, in the order
    // they were started (awaited or spawned). While a write is in flight, the published lists still show the
    // library as it is on disk; snapshot() already holds the change.

    // The single write path of every record change. True when stored; on failure the library is put back,
    // republished, and the reason is in error().
    Task<bool> update(Clip record, std::optional<qint64> expectedSeq = std::nullopt,
                      bool allowVaultExit = false, std::optional<QString> vaultKeyOverride = std::nullopt);

    // Waits until every change started before it has ended: written, or put back. Never call it from inside
    // a change.
    Task<void> awaitWrites();

    // One sync pass: check-in, push of every queued change, paging of relay events. Never throws.
    Task<bool> sync(bool wait);

    // Attaches the library to a relay (creating the relay's room when `create`). Never throws; the reason
    // of a false result is in error().
    Task<bool> connectRelay(Pairing pairing, bool create);

    // Recognises the text of history images that have none yet. Never throws.
    Task<void> indexImages();
    // Starts an image pass that nobody awaits.
    void startImagePass();

    // Ends the Vault session at once. Always safe.
    void lockVault();

    // The largest relay answer the store reads: a page of maximum-size records, with room to spare.
    static constexpr qint64 maxEventPageBytes = SyncEngine::maxEventPageBytes;
    // The largest answer to a write ("/v1/records", "/v1/expire", "/v1/room").
    static constexpr qint64 maxWriteAnswerBytes = SyncEngine::maxWriteAnswerBytes;

public:
    // --- Capture, edits, credential notices, retention and inbox, unpairing, backup, push
    //     (ClipIntake, ClipboardStoreCapture.cpp, ClipboardStoreEdits.cpp, ClipboardStoreCredentials.cpp,
    //      ClipboardStoreRetention.cpp, ClipboardStoreUnpair.cpp, ClipboardStoreBackups.cpp; push through the
    //      sync engine, ClipboardStoreRelay.cpp) ---

    // An ordinary history item that looks like a credential, as the history scan reports it.
    struct CredentialFinding {
        QString id;
        QString reason;
        QString source;
        QDateTime created;
        bool operator==(const CredentialFinding&) const = default;
    };

    // A copy over the item size limit that could not even be read, `bytes` as its owner announced them:
    // the same error as one refused by add().
    void reportOversizedCopy(qint64 bytes, const QString& source);
    // Turns one captured text or image (PNG bytes) into a history item. True when the library holds the
    // item afterwards (new, or an exact repeat of the newest item); refusals leave their reason in error().
    Task<bool> add(const QString& text, const std::optional<QByteArray>& image, const QString& source,
                   const std::optional<QString>& sourceBundleID, bool pinned,
                   const std::optional<QString>& categoryID);

    // Item and category edits. Each writes one record through update() and refuses with a sentence in
    // error(); pin() and assign() change the stored record of the item's id, not the caller's copy.
    Task<bool> assign(const Clip& item, const std::optional<QString>& categoryID);
    Task<bool> pin(const Clip& item);
    Task<bool> rename(const Clip& item, const QString& title);
    Task<std::optional<Clip>> createCategory(const QString& name, bool keepForever);
    Task<bool> setCategoryRetention(const Clip& category, bool keepForever);
    // Deletes the category, then takes each of its members out of it (pinned, without category).
    Task<void> removeCategory(const Clip& category);
    Task<bool> remove(const Clip& record);

    // The credential notice of the last flagged capture and its undo; the history scan and its move.
    void dismissCredentialNotice();
    Task<bool> undoCredentialRouting();
    QList<CredentialFinding> scanHistoryForCredentials() const;
    Task<int> moveFlaggedToVault(const QStringList& ids);
    // How long a notice shows before it dismisses itself (two minutes; tests shorten it).
    void setCredentialNoticeLifetime(std::chrono::milliseconds lifetime);
    // How the store's timers (the credential notice's lifetime, the Vault's auto-lock) wait: the real timer
    // unless tests replace it. Throws CancellationError when the waiting task is cancelled.
    using Sleep = std::function<Task<void>(std::chrono::milliseconds)>;
    void setTimerSleep(Sleep sleep);
    // The time the store stamps records with, in seconds since the epoch: the services' clock, or the
    // system's without one.
    double now() const;

    // The retention step before each sync pass: no item expires by age, so it changes nothing.
    void prune();
    // Adds the records sealed into the data folder's "inbox" that the library does not know yet.
    Task<void> importInbox();

    // Why unpairing would be refused right now, in the order disconnectRelay() checks; nothing when it would
    // unpair.
    std::optional<QString> unpairRefusal() const;
    // Forgets the pairing and leaves an empty local library. Throws the refusal's sentence (storage
    // unavailable, unsent changes, a running sync pass) or the failure of saving or of the secret store.
    // (Named so that it does not hide QObject::disconnect.)
    Task<void> disconnectRelay();
    // Unpairs whatever waits to be sent: for a device whose account, and with it the relay room, was
    // deleted. Throws only the failure of saving or of the secret store.
    Task<void> unpairRegardless();
    // Holds capture and sync passes until the returned hold is released; holds may overlap. A flow that
    // must find the library unchanged at its end (account deletion) keeps one for its whole length.
    [[nodiscard]] std::shared_ptr<void> holdCaptureAndSync();
    bool held() const { return m_holds > 0; }

    // A password-protected backup of the history, the categories and the opened Vault items. Vault
    // records that cannot be opened are left out and named in error().
    Task<QByteArray> makeBackup(QString password);
    // Adds the backup's records that the library lacks, all or none; returns how many were added.
    Task<int> restoreBackup(QByteArray bytes, QString password);

    // Runs `change` as the store's own task, started at once: a window that started it and closes meanwhile
    // (its scope destroys the task that waits) cannot leave a write half done, unpublished or without its
    // after-write steps. The change goes with the store; the returned Task only waits for its outcome.
    // Backups run so, and windows hand their own multi-step store work (unlock, move, lock) to it.
    template <typename T> Task<T> owned(Task<T> change)
    {
        return SharedTask<T>(std::move(change), m_ownedTasks).wait();
    }

    // Registers this device's push token with the relay of the pairing. Failures go to error().
    Task<void> registerPush(QString token, QString platform);

public:
    // --- Vault session, moving items into and out of the Vault, repair of incomplete Vault records
    //     (VaultSession, ClipboardStoreVault.cpp) ---

    // The host's scene phase as vaultSceneChanged() hears it.
    using ScenePhase = VaultScenePhase;
    // Installed by the application: brings the visible panel back to the front after an authentication and
    // answers whether the application became active. Never throws.
    using PresentAuthenticatedVault = std::function<Task<bool>()>;

    // Opens the Vault session after device-owner authentication (repairing incomplete Vault records first).
    // True when the Vault is open at the end. Never throws; refusals leave a sentence in error(), except
    // when a lock overtook the unlock, which then ends silently.
    Task<bool> unlockVault();
    // A host's report of its scene phase: background locks, inactive locks unless an authentication runs.
    void vaultSceneChanged(ScenePhase phase);
    // Waits (at most `limit`) for the application to come to the front during an authentication: true once
    // it is active with no other scene phase reported. Wakes on the application state's changes, and
    // false at once without one. Throws CancellationError only.
    Task<bool> awaitVaultForeground(std::chrono::milliseconds limit = std::chrono::seconds(5));

    // Seals a live history item into the open Vault (pinned, without category).
    Task<bool> moveToVault(const Clip& item);
    // Turns an opened Vault item back into a history item, in the given category (which must exist).
    Task<bool> moveOutOfVault(const Clip& item, const std::optional<QString>& categoryID);
    // The readable form of a live item: the stored record, or for a Vault item its opened copy while the
    // Vault is open.
    std::optional<Clip> readableClip(const Clip& item) const;

    // Vault records that did not open during the open session (the sealed records, as stored). The others
    // are still listed in vaultClips(); a damaged one can be deleted with the session open. Empty while
    // locked.
    const ClipList& damagedVaultRecords() const;
    qint64 vaultGeneration() const;

    void setPresentAuthenticatedVault(PresentAuthenticatedVault hook);
    // How long a session stays open (five minutes; tests shorten it). Applies to the next unlock.
    void setVaultAutoLockInterval(std::chrono::milliseconds interval);

    // The preferences the store was given (null without any), and one entry read from them (its fallback
    // without preferences): the capture, the panel and the clipboard writes of the program follow the same
    // preferences as the store.
    const std::shared_ptr<Preferences>& preferences() const { return m_services.preferences; }
    template <typename T> T preference(const Preference<T>& entry) const
    {
        return readPreference(m_services.preferences.get(), entry);
    }

signals:
    void clipsChanged();
    // Sent just before clipsChanged() when items came, went or changed: their ids (see RowChanges), so that
    // a list updates those rows instead of starting over. clips() already holds the new list.
    void clipRowsChanged(const QStringList& inserted, const QStringList& removed, const QStringList& changed);
    void categoriesChanged();
    void vaultClipsChanged();
    void devicesChanged();
    void pairingChanged();
    void statusChanged();
    void errorChanged();
    void lastSyncErrorChanged();
    void pausedChanged();
    void vaultUnlockedChanged();
    void vaultAuthenticatingChanged();
    void credentialNoticeChanged();
    void busyChanged();
    void lastSyncedChanged();
    void pendingCountChanged();
    void damagedVaultRecordsChanged(); // (ClipboardStoreVault.cpp)

private:
    friend class ClipboardStoreTestAccess;

    // --- Start-up and projection (ClipboardStore.cpp) ---
    static Task<void> openLibrary(QPointer<ClipboardStore> self);
    static Task<bool> readSecrets(QPointer<ClipboardStore> self);
    // Takes the data folder for this store alone and reads the library file; throws the sentence of a
    // folder already in use or a file that does not open.
    void openLibraryFile(const QString& directory);
    // Puts the library read from the file in place (nothing: there was no file yet).
    void journalChanges();
    void adoptLibrary(std::optional<LibraryWriter::Adoption> library);
    // Publishes the paused state without storing it in the preferences.
    void showPaused(bool paused);
    void publish();
    // What publish() may take as changed since it last ran: the records of one id that the write path
    // replaced, or the library changed in another way (any order, any record), which makes publish() work
    // every list out again.
    void recordReplaced(const QString& id);
    void libraryReplaced();
    // Puts the library back as it was before a change that failed, and shows it again.
    void restoreSnapshot(const Snapshot& earlier);
    // Puts back what the running change replaced, and shows the library again.
    void rollBack();
    void setStatus(const QString& status);
    void logShownError() const;
    void setLastSyncError(std::optional<QString> error);
    void setPairing(std::optional<Pairing> pairing);
    // Writes a secret item; without a secret store (an injected store) the value lives in memory only.
    Task<void> writeSecret(QString account, QString value) const;

    // --- Write path (ClipboardStoreWrite.cpp) ---
    // Runs `changes` as one change of the library once the write lock is free: every applyRecord() inside
    // applies its record (refusing it alone, with its sentence in error()), and the whole writes one
    // checkpoint off the main thread, publishes once, runs the steps left by afterWrite() and starts one
    // sync pass. When that checkpoint fails, the library is put back as it was before the change and the
    // failure is in error(). Returns what `changes` returned, and false when the checkpoint failed.
    // The change is the store's own: it starts at once and finishes whoever waits for it (see owned()).
    Task<bool> updateInOneWrite(std::function<bool()> changes);
    // `prepare`, when given, runs once the change has its turn and before `changes`: the off-thread work
    // of a change that must land in its order (a capture's encoding).
    static Task<bool> writeChange(QPointer<ClipboardStore> store, std::function<bool()> changes,
                                  std::function<Task<void>()> prepare = {});
    // What update() does, inside the change that is being made: applies the record in memory (the change
    // writes it) or refuses it with its sentence in error(). `encoded`, when given, is what the capture
    // worked out for the record off the main thread.
    bool applyRecord(Clip record, std::optional<qint64> expectedSeq = std::nullopt,
                     bool allowVaultExit = false,
                     const std::optional<QString>& vaultKeyOverride = std::nullopt,
                     const EncodedRecord* encoded = nullptr);
    // A step of the running change that may only happen once its checkpoint is on disk.
    void afterWrite(std::function<void()> step);
    // The value an operation left in `value`, once its change is on disk; `refused` otherwise.
    template <typename T>
    static Task<T> valueOnceWritten(Task<bool> change, std::shared_ptr<T> value, T refused)
    {
        const bool written = co_await std::move(change);
        co_return written ? std::move(*value) : std::move(refused);
    }
    Clip applyVaultRules(Clip record, bool allowVaultExit, const std::optional<QString>& vaultKeyOverride);
    bool isVaultRecord(const QString& id) const;
    void enqueue(const Clip& record, std::optional<qint64> expectedSeq = std::nullopt,
                 const EncodedRecord* encoded = nullptr);
    void replaceRecord(const Clip& record);
    // Writes the library as it is in memory off the main thread, then publishes it. The caller holds the
    // write lock. Throws the write's failure, with nothing published.
    Task<void> save();
    // The checkpoint a sync pass writes after each change of the outbox and each page of events: the same
    // write as save(), which already seals and writes off the main thread and appends only what changed.
    Task<void> saveDuringSync() { return save(); }
    static Task<void> writeCheckpoint(QPointer<ClipboardStore> store, Priority priority);
    Task<void> queueCheckIn();

    // --- Backups (ClipboardStoreBackups.cpp) ---
    class BackupStore;
    std::unique_ptr<LibraryBackup> makeBackups();

    // --- Sync engine (ClipboardStoreRelay.cpp) ---
    class SyncStore;
    // The engine over this store's library; its busy signal becomes the store's.
    std::unique_ptr<SyncEngine> makeSyncEngine(RelayTransport transport);
    void startSync();

    // --- Text recognition (ImageTextPass, ClipboardStoreImages.cpp) ---
    class ImageTextStore;
    std::unique_ptr<ImageTextPass> makeImageTextPass();

    // Published fields. The lists of records live in the projection alone: a second holder would make each
    // edit copy the whole list before changing one row of it.
    LibraryProjection m_projection;
    // The first lists, worked out beside the library's read at start, for the publish that follows it.
    std::optional<LibraryProjection::Prepared> m_preparedLists;
    const ClipList& m_clips = m_projection.items();
    const ClipList& m_categories = m_projection.categories();
    const ClipList& m_devices = m_projection.devices();
    std::optional<Pairing> m_pairing;
    QString m_status = QStringLiteral("Local clipboard");
    std::optional<QString> m_error;
    std::optional<QString> m_errorDetail;
    std::optional<QString> m_lastSyncError;
    bool m_paused = false;
    std::optional<CredentialNotice> m_credentialNotice;
    std::optional<double> m_publishedLastSynced;
    int m_publishedPendingCount = 0;

    // Seams.
    Services m_services;

    // Library.
    bool m_storageReady = false;
    bool m_startRequested = false;
    // The library's state: its records, write lock, rollback and checkpoint versions.
    LibraryWriter m_writer;
    QString m_diskKey;
    QString m_deviceID;
    QString m_file;
    std::shared_ptr<LibraryFile> m_library;
    bool m_batchWrote = false;                      // an applyRecord() of the running change took its record
    QList<std::function<void()>> m_afterWriteSteps; // of the running change

    // --- Capture intake (ClipIntake, ClipboardStoreCapture.cpp) ---
    class IntakeStore;
    std::unique_ptr<ClipIntake> makeIntake();

    // --- Edits, credential notices, unpairing (ClipboardStoreEdits.cpp, ClipboardStoreCredentials.cpp,
    //     ClipboardStoreUnpair.cpp) ---
    // The operations' work inside their change (see updateInOneWrite()).
    bool applyAssign(const Clip& item, const std::optional<QString>& categoryID);
    bool applyPin(const Clip& item);
    bool applyRemove(const Clip& record);
    bool applyMoveToVault(const Clip& item);
    bool applyMoveOutOfVault(const Clip& item, const std::optional<QString>& categoryID);
    std::optional<Clip> applyNewCategory(const QString& name, bool keepForever);
    // The first record of the library with this id that is not deleted, as stored.
    std::optional<Clip> liveRecord(const QString& id) const;
    void showCredentialNotice(CredentialNotice notice);
    void setCredentialNotice(std::optional<CredentialNotice> notice);
    void cancelCredentialNoticeExpiry();
    void deleteRepairCopies();
    static Task<void> runInboxImport(QPointer<ClipboardStore> store);
    // Removes the Vault repair copies written before `writtenBefore` (every one when absent); returns how
    // many could not be removed.
    int removeRepairCopies(std::optional<QDateTime> writtenBefore = std::nullopt) const;
    // Empties the library and forgets the pairing; with `refuseUnsent`, first refuses as disconnectRelay()
    // does, asked again once the library is this unpairing's alone.
    static Task<void> unpair(QPointer<ClipboardStore> self, bool refuseUnsent = false);
    static Task<void> forgetPairing(QPointer<ClipboardStore> self);

    int m_holds = 0;
    std::optional<Clip> m_undoableCredential; // the plain copy of the last credential sealed by a capture
    std::optional<TaskHandle> m_credentialNoticeExpiry;
    std::chrono::milliseconds m_credentialNoticeLifetime{120000};
    Sleep m_timerSleep;

    // --- Vault session (ClipboardStoreVault.cpp) ---
    class VaultLibrary;
    // The session over this store's library; its signals become the store's.
    std::unique_ptr<VaultSession> makeVaultSession(VaultAuthenticator authenticator);
    // Seals `library` and writes it beside the library's files under a name of its own, off the main thread:
    // the copy of the library that a Vault repair leaves before it changes anything.
    Task<void> writeRepairCopy(Snapshot library) const;

    // Declared last: the parts go first, before the adapters through which they read the library.
    std::unique_ptr<VaultLibrary> m_vaultLibrary;
    std::unique_ptr<SyncStore> m_syncStore;
    std::unique_ptr<BackupStore> m_backupStore;
    std::unique_ptr<ImageTextStore> m_imageTextStore;
    std::unique_ptr<IntakeStore> m_intakeStore;
    std::unique_ptr<VaultSession> m_vault;
    std::unique_ptr<SyncEngine> m_sync;
    std::unique_ptr<LibraryBackup> m_backup;
    std::unique_ptr<ImageTextPass> m_imageText;
    std::unique_ptr<ClipIntake> m_intake;
    // The changes the store runs for its callers (owned()); last, so they go before anything they touch.
    TaskScope m_ownedTasks;
};

} // namespace quorvel
