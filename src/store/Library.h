#pragma once

#include "platform/Services.h"
#include "records/Clip.h"
#include "records/ClipList.h"
#include "records/Pairing.h"
#include "records/Snapshot.h"
#include "runtime/Task.h"
#include "store/LibraryProjection.h"
#include "store/LibraryWriter.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class LibraryFile;
class VaultSession;
enum class Priority;
struct EncodedRecord;

// The library of one data folder as every part of the store shares it: the records in memory (the
// writer), the files on disk, the single write path of every change, and what is published of it (the
// lists of items, categories and devices, the pairing, the status and error words, the switches that hold
// capture and sync). The parts (intake, edits, Vault session, sync engine, backups, image texts) are given
// this object and change the library only through it. Main thread only; every published field has a getter
// and a change signal emitted after the new value is stored, and only when it really changed.
class Library : public QObject {
    Q_OBJECT

public:
    // Uses only the services it is given: without a secret store the pairing lives in memory only, without
    // preferences nothing is read from or written to them.
    explicit Library(Services services, QObject* parent = nullptr);
    // Folds the journal into the checkpoint, so that the next start reads one file.
    ~Library() override;

    // The session whose key seals Vault records in the write path and whose opened list is projected with
    // every publish. Set once by the one who builds the parts.
    void setVaultSession(VaultSession& session) { m_vault = &session; }

    // Opens the library of the services' data folder: the secret items "diskKey", "deviceID" and "pairing"
    // (each awaited in turn, while "vault.enc" is read and decoded ahead on workers), then the library,
    // opened off the main thread. Throws the first failure.
    static Task<void> open(QPointer<Library> self);
    // Opens the library in `directory` sealed with `diskKey` at once, on this thread. Throws the first
    // failure.
    void openAt(const QString& directory, const QString& diskKey, std::optional<Pairing> pairing);

    // --- Published state --------------------------------------------------------------------------------
    const ClipList& clips() const { return m_projection.items(); }
    const ClipList& categories() const { return m_projection.categories(); }
    const ClipList& devices() const { return m_projection.devices(); }
    const std::optional<Pairing>& pairing() const { return m_pairing; }
    void setPairing(std::optional<Pairing> pairing);
    const QString& status() const { return m_status; }
    void setStatus(const QString& status);
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QString>& errorDetail() const { return m_errorDetail; }
    // Sets the error without a detail. (This, publish(), save() and writeSafetyCopy() are virtual so that
    // a test of one part alone can stand in for the disk and count what the part asked for.)
    virtual void setError(std::optional<QString> error);
    void setError(const QString& error, const QString& detail);
    const std::optional<QString>& lastSyncError() const { return m_lastSyncError; }
    void setLastSyncError(std::optional<QString> error);
    bool paused() const { return m_paused; }
    // Also stores the value under "paused" in the preferences.
    void setPaused(bool paused);
    // Holds capture and sync passes until the returned hold is released; holds may overlap.
    [[nodiscard]] std::shared_ptr<void> hold();
    bool held() const { return m_holds > 0; }
    // Whether the library was opened and can be written.
    bool ready() const { return m_ready; }
    int pendingCount() const { return int(m_writer.snapshot().pending.size()); }

    // --- Facts of this device -----------------------------------------------------------------------------
    const QString& deviceID() const { return m_deviceID; }
    // "transferDeviceName" when set and not empty, else the host's name, else "Linux".
    QString deviceName() const;
    // The time records are stamped with, in seconds since the epoch: the services' clock, or the system's.
    double now() const;
    const Services& services() const { return m_services; }
    // The library file.
    const QString& file() const { return m_file; }
    const QString& diskKey() const { return m_diskKey; }
    LibraryFile& libraryFile() { return *m_library; }

    // --- The library in memory ----------------------------------------------------------------------------
    LibraryWriter& writer() { return m_writer; }
    const LibraryWriter& writer() const { return m_writer; }
    const Snapshot& snapshot() const { return m_writer.snapshot(); }

    // --- Write path ---------------------------------------------------------------------------------------
    // Runs `changes` as one change of the library once the write lock is free: every applyRecord() inside
    // applies its record (refusing it alone, with its sentence in error()), and the whole writes one
    // checkpoint off the main thread, publishes once, runs the steps left by afterWrite() and announces
    // changeWritten(). When that checkpoint fails, the library is put back as it was before the change and
    // the failure is in error(). Returns what `changes` returned, and false when the checkpoint failed.
    // The change is the library's own: it starts at once and finishes whoever waits for it.
    Task<bool> change(std::function<bool()> changes);
    // `prepare`, when given, runs once the change has its turn and before `changes`: the off-thread work
    // of a change that must land in its order (a capture's encoding). Started when awaited.
    static Task<bool> writeChange(QPointer<Library> library, std::function<bool()> changes,
                                  std::function<Task<void>()> prepare = {});
    // Inside the change that is being made: applies the record in memory (the change writes it) or refuses
    // it with its sentence in error(). `encoded`, when given, is what the capture worked out for the record
    // off the main thread.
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
    // Waits until every change started before it has ended: written, or put back. Never call it from inside
    // a change.
    Task<void> awaitWrites();
    // Queues `record` for the relay (sealed under the pairing's key) in place of a queued change of it.
    void enqueue(const Clip& record, std::optional<qint64> expectedSeq = std::nullopt,
                 const EncodedRecord* encoded = nullptr);
    void replaceRecord(const Clip& record);
    // Writes the library as it is in memory off the main thread, then publishes it. The caller holds the
    // write lock. Throws the write's failure, with nothing published.
    virtual Task<void> save();
    // The checkpoint a sync pass writes after each change of the outbox and each page of events: the same
    // write as save(), which already seals and writes off the main thread and appends only what changed.
    Task<void> saveDuringSync() { return save(); }
    // Queues this device's check-in when it is due, and writes it (under the write lock).
    Task<void> queueCheckIn();
    // Works the published lists out again from the library and announces what changed.
    virtual void publish();
    // What publish() may take as changed since it last ran: the records of one id that the write path
    // replaced, or the library changed in another way (any order, any record), which makes publish() work
    // every list out again.
    void recordReplaced(const QString& id);
    void libraryReplaced();
    // Puts the library back as it was before a change that failed, and shows it again.
    void restoreSnapshot(const Snapshot& earlier);
    // Puts back what the running change replaced, and shows the library again.
    void rollBack();

    // --- Secrets and the files beside the library -------------------------------------------------------
    // Writes a secret item; without a secret store the value lives in memory only.
    Task<void> writeSecret(QString account, QString value) const;
    // Seals `library` and writes it beside the library's files under a name of its own, off the main thread:
    // the copy of the library that a Vault repair leaves before it changes anything.
    virtual Task<void> writeSafetyCopy(Snapshot library) const;
    // Removes the Vault repair copies written before `writtenBefore` (every one when absent); returns how
    // many could not be removed.
    int removeRepairCopies(std::optional<QDateTime> writtenBefore = std::nullopt) const;

signals:
    void clipsChanged();
    // Sent just before clipsChanged() when items came, went or changed: their ids (see RowChanges).
    void clipRowsChanged(const QStringList& inserted, const QStringList& removed, const QStringList& changed);
    void categoriesChanged();
    void devicesChanged();
    void pairingChanged();
    void statusChanged();
    void errorChanged();
    void lastSyncErrorChanged();
    void pausedChanged();
    void lastSyncedChanged();
    void pendingCountChanged();
    // A change was written and published, and its after-write steps ran: the sync engine sends it.
    void changeWritten();

private:
    // Takes the data folder for this library alone and reads the library file; throws the sentence of a
    // folder already in use or a file that does not open.
    void openLibraryFile(const QString& directory);
    static Task<bool> readDiskKey(QPointer<Library> self);
    static Task<bool> readIdentity(QPointer<Library> self);
    // Returns once no job on a worker holds the library file any more (at most 30 s).
    void waitForJobsHoldingTheFile() const;
    // The library file journals the records each change touched.
    void journalChanges();
    // Puts the library read from the file in place (nothing: there was no file yet).
    void adoptLibrary(std::optional<LibraryWriter::Adoption> library);
    // Publishes the paused state without storing it in the preferences.
    void showPaused(bool paused);
    void logShownError() const;
    // Shows in the status whether the files' names in the data folder are flushed to the disk (see
    // LibraryFile::folderUnflushed), once when that stops and once when it works again.
    void showFolderFlushed();
    Clip applyVaultRules(Clip record, bool allowVaultExit, const std::optional<QString>& vaultKeyOverride);
    bool isVaultRecord(const QString& id) const;
    static Task<void> writeCheckpoint(QPointer<Library> library, Priority priority);

    // Published fields. The lists of records live in the projection alone: a second holder would make each
    // edit copy the whole list before changing one row of it.
    LibraryProjection m_projection;
    // The first lists, worked out beside the library's read at start, for the publish that follows it.
    std::optional<LibraryProjection::Prepared> m_preparedLists;
    std::optional<Pairing> m_pairing;
    QString m_status = QStringLiteral("Local clipboard");
    std::optional<QString> m_error;
    std::optional<QString> m_errorDetail;
    std::optional<QString> m_lastSyncError;
    bool m_paused = false;
    int m_holds = 0;
    std::optional<double> m_publishedLastSynced;
    int m_publishedPendingCount = 0;

    Services m_services;
    VaultSession* m_vault = nullptr;

    bool m_ready = false;
    // The library's state: its records, write lock, rollback and checkpoint versions.
    LibraryWriter m_writer;
    QString m_diskKey;
    QString m_deviceID;
    QString m_file;
    std::shared_ptr<LibraryFile> m_library;
    bool m_showsUnflushed = false; // the status says the folder is not flushed
    QString m_statusBeforeUnflushed;
    bool m_batchWrote = false;                      // an applyRecord() of the running change took its record
    QList<std::function<void()>> m_afterWriteSteps; // of the running change
};

} // namespace quorvel
