#pragma once

#include "records/Clip.h"
#include "runtime/Task.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace quorvel {

class Library;
class LibraryWriter;
class SyncEngine;
class VaultSession;

// Password-protected backups of the history, the categories and the opened Vault items, and their restore.
// Holds no state of its own; it reads and changes the library through the library's writer.
class LibraryBackup {
public:
    // A restore changes the library through its writer, as one change under its lock; the Vault session is
    // opened around a backup that holds Vault records, and a restore starts a sync pass.
    LibraryBackup(Library& library, VaultSession& vault, SyncEngine& sync);

    // Vault records that cannot be opened are left out and named through the library's error.
    Task<QByteArray> makeBackup(QString password);
    // Adds the backup's records that the library lacks, all or none; returns how many were added.
    Task<int> restoreBackup(QByteArray bytes, QString password);

private:
    // The records a backup holds; `unopened` counts the Vault records that could not be opened.
    QList<Clip> backupRecords(int& unopened);
    int addRestoredRecords(const QList<Clip>& records);

    Library& m_library;
    LibraryWriter& m_writer; // the library's
    VaultSession& m_vault;
    SyncEngine& m_sync;
};

} // namespace quorvel
