#pragma once

#include "records/Clip.h"
#include "records/Snapshot.h"
#include "runtime/AsyncMutex.h"
#include "runtime/Task.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace quorvel {

// Password-protected backups of the history, the categories and the opened Vault items, and their restore.
// Holds no state of its own; it reads and changes the library through its Library.
class LibraryBackup {
public:
    // What backups need of the library store.
    class Library {
    public:
        virtual ~Library() = default;
        virtual bool ready() const = 0;
        // The library a restore adds to, in place on the main thread; written through save().
        virtual Snapshot& snapshot() = 0;
        // The first record with this id that is not deleted, as stored.
        virtual std::optional<Clip> liveRecord(const QString& id) const = 0;
        // The Vault session: opened for the Vault records of a backup and ended after it.
        virtual Task<bool> unlockVault() = 0;
        virtual void lockVault() = 0;
        virtual const std::optional<QString>& vaultKey() const = 0;
        virtual void setError(std::optional<QString> error) = 0;
        // Queues `record` for the relay in place of a queued change of it.
        virtual void enqueue(const Clip& record) = 0;
        // Says that the record of this id was replaced (appended last), for the next publish.
        virtual void recordReplaced(const QString& id) = 0;
        // The library's write lock, held from the first change of a restore until it is on disk or put back.
        virtual Task<AsyncMutex::Guard> lockWrites() = 0;
        // Writes the library off the main thread, then publishes it; the caller holds the write lock.
        virtual Task<void> save() = 0;
        // Puts the library back as it was before a change that failed, and shows it again.
        virtual void restoreSnapshot(const Snapshot& earlier) = 0;
        virtual void startSync() = 0;
    };

    explicit LibraryBackup(Library& library) : m_library(library) {}

    // Vault records that cannot be opened are left out and named through the library's error.
    Task<QByteArray> makeBackup(QString password);
    // Adds the backup's records that the library lacks, all or none; returns how many were added.
    Task<int> restoreBackup(QByteArray bytes, QString password);

private:
    // The records a backup holds; `unopened` counts the Vault records that could not be opened.
    QList<Clip> backupRecords(int& unopened);
    int addRestoredRecords(const QList<Clip>& records);

    Library& m_library;
};

} // namespace quorvel
