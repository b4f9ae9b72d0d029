#pragma once

#include "records/Clip.h"
#include "records/ClipList.h"
#include "records/Pairing.h"
#include "records/Snapshot.h"
#include "runtime/Task.h"
#include "store/CredentialNotices.h"
#include "store/StoreParts.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class Library;
class LibraryEdits;
enum class VaultScenePhase;

// The one store of the library on this device under one name: the published state and the operations of
// its parts (StoreParts: the Library with its write path and published lists, the intake, the edits, the
// Vault session, the sync engine, backups, the image-text pass and the credential notices), for the callers
// that need the whole store (the account's gateway, the program's root, the store's own tests). It holds no
// state: each value and each change signal is its part's, and a caller that needs one part is handed that
// part instead. What it does itself is the inbox import and the values worked out from several parts. The
// parts know nothing of it: whoever needs the whole store builds it over the parts (the composition root
// for the sync loop, the store's own tests). It is a QObject only so that its operations that outlive a
// call can tell whether it still exists; it declares no signal. Main thread only.
class ClipboardStore : public QObject {
public:
    using CredentialNotice = CredentialNotices::Notice;

    // The facade over `parts`, which must outlive it.
    explicit ClipboardStore(StoreParts& parts, QObject* parent = nullptr);
    // The parts it is built over, for a caller that needs one of them.
    StoreParts& parts() const { return m_parts; }

    // Opens the library: data folder, the secret items "diskKey", "deviceID" and "pairing" (each awaited in
    // turn, so a keyring that asks to be unlocked never freezes the program), then "vault.enc". Only values
    // that are new are written back. Never throws; a failed start leaves a store whose status is "Storage
    // unavailable" and that refuses to write. Later calls do nothing.
    Task<void> start();

    ~ClipboardStore() override;

    // --- Published state --------------------------------------------------------------------------------
    const ClipList& clips() const;
    const ClipList& categories() const;
    const ClipList& vaultClips() const;
    const ClipList& devices() const;
    const std::optional<Pairing>& pairing() const;
    const QString& status() const;
    const std::optional<QString>& error() const;
    // Sets the error without a detail.
    void setError(std::optional<QString> error);
    const std::optional<QString>& lastSyncError() const;
    bool paused() const;
    // Also stores the value under "paused" in the preferences (not for an injected store).
    void setPaused(bool paused);
    bool vaultUnlocked() const;
    bool vaultAuthenticating() const;
    const std::optional<CredentialNotice>& credentialNotice() const;
    // True while a sync pass runs (views show "Syncing…", unpairing refuses); signalled by
    // SyncEngine::busyChanged().
    bool busy() const;

    // --- Derived values ---------------------------------------------------------------------------------
    int pendingCount() const;
    // Seconds since 1970 of the end of the last completed sync.
    std::optional<double> lastSynced() const;
    qint64 usedBytes() const;
    QString syncState(const Clip& record) const;
    // "transferDeviceName" when set and not empty, else the host's name, else "Linux".
    QString deviceName() const;
    const QString& deviceID() const;
    bool isFromCurrentDevice(const Clip& record) const;
    bool storageReady() const;
    // The library file.
    const QString& file() const;
    // The whole library state (read-only; every change goes through the store's operations).
    const Snapshot& snapshot() const;

    // --- Operations -------------------------------------------------------------------------------------
    // Every operation that changes the library returns a Task: the change is applied in memory under the
    // store's write lock, the checkpoint is encoded, sealed and written off the main thread, and only then is
    // the new state published. When the awaiting caller goes on, the change is on disk, or the library is put
    // back exactly as before the change and the reason is in error(). Changes run one at a time, in the order
    // they were started (awaited or spawned). While a write is in flight, the published lists still show the
    // library as it is on disk; snapshot() already holds the change.

    // Writes one record as one change of the library (Library::change applying it), for a caller that holds
    // the facade and has a whole record to store; the parts make their own changes through the library's
    // transaction. True when stored; on failure the library is put back, republished, and the reason is in
    // error().
    Task<bool> update(Clip record, std::optional<qint64> expectedSeq = std::nullopt,
                      bool allowVaultExit = false, std::optional<QString> vaultKeyOverride = std::nullopt);

    // One sync pass: check-in, push of every queued change, paging of relay events. Never throws.
    Task<bool> sync(bool wait);

    // Attaches the library to a relay (creating the relay's room when `create`). Never throws; the reason
    // of a false result is in error().
    Task<bool> connectRelay(Pairing pairing, bool create);

    // Recognises the text of history images that have none yet. Never throws.
    Task<void> indexImages();

    // Ends the Vault session at once. Always safe.
    void lockVault();

    // The largest relay answer the store reads: a page of maximum-size records, with room to spare (the sync
    // engine's bounds).
    static constexpr qint64 maxEventPageBytes = 256LL * 1024 * 1024;
    // The largest answer to a write ("/v1/records", "/v1/expire", "/v1/room").
    static constexpr qint64 maxWriteAnswerBytes = 1024 * 1024;

public:
    // --- Capture, edits, credential notices, retention and inbox, unpairing, backup, push
    //     (ClipIntake, LibraryEdits, CredentialNotices, ClipboardStoreRetention.cpp,
    //      store/Unpairing.h, LibraryBackup; push through the sync engine) ---

    // An ordinary history item that looks like a credential, as the history scan reports it.
    using CredentialFinding = CredentialNotices::Finding;

    // Turns one captured text or image (PNG bytes) into a history item. True when the library holds the
    // item afterwards (new, or an exact repeat of the newest item); refusals leave their reason in error().
    Task<bool> add(const QString& text, const std::optional<QByteArray>& image, const QString& source,
                   const std::optional<QString>& sourceBundleID, bool pinned,
                   const std::optional<QString>& categoryID);

    // Item and category edits and the moves into and out of the Vault (assign, pin, rename, createCategory,
    // setCategoryRetention, removeCategory, remove, moveToVault, moveOutOfVault): the store's edits, declared
    // once, by the part that makes them.
    LibraryEdits& edits() const;

    // The credential notice of the last flagged capture and its undo; the history scan and its move.
    void dismissCredentialNotice();
    Task<bool> undoCredentialRouting();
    QList<CredentialFinding> scanHistoryForCredentials() const;
    Task<int> moveFlaggedToVault(const QStringList& ids);
    // How the store's timers (the credential notice's lifetime, the Vault's auto-lock) wait: the real timer
    // unless tests replace it. Throws CancellationError when the waiting task is cancelled.
    using Sleep = StoreParts::Sleep;
    void setTimerSleep(Sleep sleep);

    // The retention step before each sync pass: no item expires by age, so it changes nothing.
    void prune();
    // Adds the records sealed into the data folder's "inbox" that the library does not know yet.
    Task<void> importInbox();

    // Why unpairing would be refused right now, in the order disconnectRelay() checks; nothing when it would
    // unpair (unpairing::refusal).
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

    // A password-protected backup of the history, the categories and the opened Vault items, made as the
    // store's own task (StoreParts::owned). Vault records that cannot be opened are left out and named in
    // error().
    Task<QByteArray> makeBackup(QString password);
    // Adds the backup's records that the library lacks, all or none, as the store's own task; returns how
    // many were added.
    Task<int> restoreBackup(QByteArray bytes, QString password);

    // Registers this device's push token with the relay of the pairing. Failures go to error().
    Task<void> registerPush(QString token, QString platform);

public:
    // --- Vault session, an item's readable form, repair of incomplete Vault records
    //     (VaultSession, ClipboardStoreVault.cpp; the moves are edits()') ---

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

private:
    Library& library() const;

    // --- The inbox (ClipboardStoreRetention.cpp) ---
    static Task<void> runInboxImport(QPointer<ClipboardStore> store);

    // The library and the parts that work on it.
    StoreParts& m_parts;
};

} // namespace quorvel
