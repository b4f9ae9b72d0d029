#pragma once

#include "platform/Services.h"
#include "records/Clip.h"
#include "records/ClipList.h"
#include "records/Pairing.h"
#include "records/Snapshot.h"
#include "runtime/AsyncMutex.h"
#include "runtime/Detached.h"
#include "runtime/Task.h"

#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class LibraryFile;
class LibraryProjection;
class LibraryTransaction;
class LibraryWriter;
struct EncodedRecord;

// What a change whose checkpoint could not be written leaves in memory.
enum class OnWriteFailure {
    PutBack,   // the library as it was before the change, published again
    Keep,      // the change, for the next checkpoint to carry; nothing is published
    KeepShown, // the change, published
};

// How a change of the library ends (see Library::write()); given by its fields' names, e.g.
// `{.onFailure = OnWriteFailure::Keep}`.
struct WriteOptions {
    OnWriteFailure onFailure = OnWriteFailure::PutBack;
    // The write's failure goes to error() (logged once) and the change answers false, instead of throwing it.
    bool showFailure = false;
    // A checkpoint even when the change changed nothing.
    bool writeUnchanged = false;
    // Once the change is written and published: the steps left by LibraryTransaction::afterWrite(), then
    // changeWritten().
    bool announce = false;
    Priority priority = Priority::Utility;
};

// How an edit ends: its failure put back and shown, and announced once written.
inline constexpr WriteOptions editOptions{
    .showFailure = true, .announce = true, .priority = Priority::UserInitiated};

// The library of one data folder as every part of the store shares it: the records in memory (its writer,
// which no part reaches), the files on disk, the one transaction through which every change of the library
// goes (write() and change()), and what is published of it (the lists of items, categories and devices, the
// pairing, the status and error words, the switches that hold capture and sync). The parts (intake, edits,
// Vault session, sync engine, backups, image texts) are given this object: they read the library through its
// const members and change it only through the LibraryTransaction that a change hands its body. Main thread
// only; every published field has a getter and a change signal emitted after the new value is stored, and
// only when it really changed.
class Library : public QObject {
    Q_OBJECT

public:
    // The key of the open Vault session, or nothing while the Vault is locked.
    using VaultKey = std::function<std::optional<QString>()>;

    // Uses only the services it is given: without a secret store the pairing lives in memory only, without
    // preferences nothing is read from or written to them. `vaultKey` is asked whenever a change writes a
    // Vault record (without it the Vault counts as locked).
    explicit Library(Services services, VaultKey vaultKey = {}, QObject* parent = nullptr);
    // Folds the journal into the checkpoint, so that the next start reads one file.
    ~Library() override;

    // Opens the library of the services' data folder: the secret items "diskKey", "deviceID" and "pairing"
    // (each awaited in turn, while "vault.enc" is read and decoded ahead on workers), then the library,
    // opened off the main thread. Throws the first failure.
    static Task<void> open(QPointer<Library> self);
    // Opens the library in `directory` sealed with `diskKey` at once, on this thread. Throws the first
    // failure.
    void openAt(const QString& directory, const QString& diskKey, std::optional<Pairing> pairing);

    // --- Published state --------------------------------------------------------------------------------
    const ClipList& clips() const;
    const ClipList& categories() const;
    const ClipList& devices() const;
    const std::optional<Pairing>& pairing() const { return m_pairing; }
    void setPairing(std::optional<Pairing> pairing);
    const QString& status() const { return m_status; }
    // Shows `status`, or keeps it for later while the status says that the data folder cannot be flushed
    // (see showFolderFlushed).
    void setStatus(const QString& status);
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QString>& errorDetail() const { return m_errorDetail; }
    // Sets the error without a detail. A sentence set here is logged as shown.
    void setError(std::optional<QString> error);
    void setError(const QString& error, const QString& detail);
    // Shows the sentence of `failure` as the error, logged once under `category` with what was being done
    // (`context`; see loggedErrorSentence()).
    void showFailure(QMessageLogger::CategoryFunction category, const char* context,
                     const std::exception_ptr& failure);
    // Shows the sentence of a failure that was logged where it happened, without logging it again.
    void showLoggedError(const QString& sentence);
    // Whether the last change was refused and may still show after a restart: the disk failed the taking
    // back of its bytes and the whole write after it, so the journal holds it until the next change is
    // written (whole).
    bool refusedChangeMayReturn() const { return m_refusedChangeMayReturn; }
    const std::optional<QString>& lastSyncError() const { return m_lastSyncError; }
    // Logged only when it changes: a sync that starts failing (with `cause`, what the log adds to the
    // sentence), fails for another reason, or works again.
    void setLastSyncError(std::optional<QString> error, const QString& cause = QString());
    bool paused() const { return m_paused; }
    // Also stores the value under "paused" in the preferences.
    void setPaused(bool paused);
    // Holds capture and sync passes until the returned hold is released; holds may overlap.
    [[nodiscard]] std::shared_ptr<void> hold();
    bool held() const { return m_holds > 0; }
    // Whether the library was opened and can be written.
    bool ready() const { return m_ready; }
    int pendingCount() const;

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

    // --- The library in memory, to read -------------------------------------------------------------------
    const Snapshot& snapshot() const;
    // The first record of this id in the library's order, or null.
    const Clip* find(const RecordId& id) const;
    // The first record of this id that `matches`, or null.
    SharedClip findFirst(const RecordId& id, const std::function<bool(const Clip&)>& matches) const;

    // --- The one transaction -------------------------------------------------------------------------------
    // A turn of the write lock. Every change of the library is made in one, so changes run one at a time in
    // the order their turns were asked for, and whoever holds a turn reads no change half made. A turn may
    // serve several changes and the reads between them; it ends when it goes.
    class Turn {
    public:
        Turn(Turn&&) noexcept = default;
        Turn& operator=(Turn&&) noexcept = default;

    private:
        friend class Library;
        Turn(const Library* library, AsyncMutex::Guard guard) : m_library(library), m_guard(std::move(guard))
        {
        }
        const Library* m_library; // whose turn it is (never read through)
        AsyncMutex::Guard m_guard;
    };
    // Waits for the next turn.
    Task<Turn> takeTurn();

    // The two ways in, each one transaction: change() for an edit (it takes its own turn, shows its failure
    // and is announced); write() for a change made in a turn the caller holds already, because it reads or
    // waits in that turn before it changes anything (a sync step, a restore, a repair, a capture that is
    // prepared in its turn), ending as `options` say.
    //
    // The one transaction: inside `turn`, begins a change of the writer and runs `changes`, which changes the
    // library only through the LibraryTransaction it is given. When it changed something, or `options` say
    // to write anyway, one checkpoint is written off the main thread (saveDuringSync()); then the change is
    // kept and published,
    // and announced when `options` say so. A checkpoint that fails ends as `options` say and is thrown (or
    // shown); `changes` that throw put the library back, publish it and pass the throw on. True once the
    // change is in the library (nothing to write counts); false when the library went meanwhile or the
    // failure was shown. Started when awaited.
    Task<bool> write(const Turn& turn, std::function<void(LibraryTransaction&)> changes,
                     WriteOptions options = {});
    // Runs `changes` as one change of the library in its own turn: every LibraryTransaction::applyRecord()
    // inside applies its record (refusing it alone, with its sentence in error()), and the whole is one
    // write() that ends as editOptions say: one checkpoint off the main thread, one publish, the steps left
    // by LibraryTransaction::afterWrite(), then changeWritten(). When that checkpoint fails, the library is
    // put back as it was before the change and the failure is in error(). Returns what `changes` returned,
    // and false when the checkpoint failed. The change is the library's own: it starts at once and finishes
    // whoever waits for it.
    Task<bool> change(std::function<bool(LibraryTransaction&)> changes);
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
    // Queues this device's check-in when it is due, and writes it, in a turn of its own.
    Task<void> queueCheckIn();
    // Works the published lists out again from the library and announces what changed; publishing() first.
    void publish();

    // --- Secrets and the files beside the library -------------------------------------------------------
    // Writes a secret item; without a secret store the value lives in memory only.
    Task<void> writeSecret(QString account, QString value) const;
    // Seals `library` and writes it beside the library's files under a name of its own, off the main thread:
    // the copy of the library that a Vault repair leaves before it changes anything.
    Task<void> writeSafetyCopy(Snapshot library) const;
    // Removes the Vault repair copies written before `writtenBefore` (every one when absent); returns how
    // many could not be removed.
    int removeRepairCopies(std::optional<QDateTime> writtenBefore = std::nullopt) const;

signals:
    // At the start of every publish(), before any list is worked out: the Vault session projects its own.
    void publishing();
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
    friend class LibraryTransaction;
    // Tests of the store and the benchmarks reach the writer and the files through it, to look inside or to
    // set a library up by hand.
    friend class LibraryTestAccess;

    // Turns the write lock into a turn of `library`.
    static Task<Turn> turnOf(const Library* library, Task<AsyncMutex::Guard> locking);
    static Task<bool> transact(QPointer<Library> library, std::function<void(LibraryTransaction&)> changes,
                               WriteOptions options);
    // change(), holding the library weakly; started when awaited.
    static Task<bool> changeInTurn(QPointer<Library> library,
                                   std::function<bool(LibraryTransaction&)> changes);
    // Queues `record` for the relay (sealed under the pairing's key) in place of a queued change of it.
    void enqueue(const Clip& record, std::optional<qint64> expectedSeq = std::nullopt,
                 const EncodedRecord* encoded = nullptr);
    // Puts back what the running change replaced, and shows the library again.
    void rollBack();
    LibraryFile& libraryFile() { return *m_library; }

    // Takes the data folder for this library alone and reads the library file; throws the sentence of a
    // folder already in use or a file that does not open.
    void openLibraryFile(const QString& directory);
    static Task<bool> readDiskKey(QPointer<Library> self);
    static Task<bool> readIdentity(QPointer<Library> self);
    // Returns once no job on a worker holds the library file any more (at most 30 s).
    void waitForJobsHoldingTheFile() const;
    // The library file journals the records each change touched.
    void journalChanges();
    // Once the library read from the file is in place (or there was no file yet): shows the file's notice
    // and removes old repair copies.
    void libraryRead();
    // Publishes the paused state without storing it in the preferences.
    void showPaused(bool paused);
    void logShownError() const;
    // Shows in the status whether the files' names in the data folder are flushed to the disk (see
    // LibraryFile::folderUnflushed): from a write that finds it cannot until one finds it can again, the
    // status says so whatever else is set meanwhile, and then shows the latest of that.
    void showFolderFlushed();
    void showStatus(const QString& status);
    Clip applyVaultRules(Clip record, bool allowVaultExit, const std::optional<QString>& vaultKeyOverride);
    bool isVaultRecord(const QString& id) const;
    // The checkpoints: the library whole under the next version, so that a checkpoint that finishes late
    // never replaces a newer one. saveDuringSync() seals and writes it off the main thread while the change
    // (a sync step, an edit) waits in its turn; every transaction writes its checkpoint so. save() writes it
    // on the main thread and folds the journal into it: at quit, when nothing waits any more. Both throw
    // what failed and leave the earlier file as it was.
    static Task<void> saveDuringSync(QPointer<Library> library, Priority priority);
    void save();
    // After a refused change was put back: writes the library whole when the files still hold the refusal.
    // When that fails too, the change may still show after a restart, and its refusal says so.
    static Task<void> settleRefusal(QPointer<Library> self, Priority priority);

    struct PreparedLists;

    // Published fields. The lists of records live in the projection alone: a second holder would make each
    // edit copy the whole list before changing one row of it. (The projection and the writer are held
    // apart, so that the units that only read the library do not compile their headers.)
    std::unique_ptr<LibraryProjection> m_projection;
    std::unique_ptr<PreparedLists> m_preparedLists; // (null once published)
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
    VaultKey m_vaultKey;

    bool m_ready = false;
    // The library's state: its records, write lock, rollback and checkpoint versions.
    std::unique_ptr<LibraryWriter> m_writer;
    QString m_diskKey;
    QString m_deviceID;
    QString m_file;
    std::shared_ptr<LibraryFile> m_library;
    bool m_refusedChangeMayReturn = false; // see refusedChangeMayReturn()
    bool m_showsUnflushed = false;         // the status says the folder is not flushed
    QString m_statusAfterUnflushed;        // what the status shows once the folder is flushed again
};

} // namespace quorvel
