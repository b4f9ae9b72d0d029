#pragma once

#include "records/Clip.h"
#include "runtime/Task.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace quorvel {

// Password-protected backups of the history, the categories and the opened Vault items, and their restore.
// Holds no state of its own; it reads and changes the library through the library's writer.
class LibraryWriter;

class LibraryBackup {
public:
    // What backups need of the store besides the library's writer: the Vault session around a backup, and
    // the store's write path.
    class Store {
    public:
        virtual ~Store() = default;
        virtual bool ready() const = 0;
        // The Vault session: opened for the Vault records of a backup and ended after it.
        virtual Task<bool> unlockVault() = 0;
        virtual void lockVault() = 0;
        virtual const std::optional<QString>& vaultKey() const = 0;
        virtual void setError(std::optional<QString> error) = 0;
        // Queues `record` for the relay in place of a queued change of it.
        virtual void enqueue(const Clip& record) = 0;
        // Writes the library off the main thread, then publishes it; the caller holds the write lock.
        virtual Task<void> save() = 0;
        virtual void publish() = 0;
        virtual void startSync() = 0;
    };

    // A restore changes the library through `writer`, as one change under its lock.
    LibraryBackup(LibraryWriter& writer, Store& store) : m_writer(writer), m_store(store) {}

    // Vault records that cannot be opened are left out and named through the library's error.
    Task<QByteArray> makeBackup(QString password);
    // Adds the backup's records that the library lacks, all or none; returns how many were added.
    Task<int> restoreBackup(QByteArray bytes, QString password);

private:
    // The records a backup holds; `unopened` counts the Vault records that could not be opened.
    QList<Clip> backupRecords(int& unopened);
    int addRestoredRecords(const QList<Clip>& records);

    LibraryWriter& m_writer;
    Store& m_store;
};

} // namespace quorvel
