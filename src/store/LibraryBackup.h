#pragma once

#include "records/Clip.h"
#include "runtime/Task.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace quorvel {

class Library;
class LibraryTransaction;
class VaultSession;

// Password-protected backups of the history, the categories and the opened Vault items, and their restore.
// Holds no state of its own; it reads the library, and a restore changes it as one change of the library's
// transaction.
class LibraryBackup {
public:
    // The Vault session is opened around a backup that holds Vault records. A restore is announced as any
    // edit is (the sync engine sends it).
    LibraryBackup(Library& library, VaultSession& vault);

    // Vault records that cannot be opened are left out and named through the library's error.
    Task<QByteArray> makeBackup(QString password);
    // Adds the backup's records that the library lacks, all or none; returns how many were added.
    Task<int> restoreBackup(QByteArray bytes, QString password);

private:
    // The records a backup holds; `unopened` counts the Vault records that could not be opened.
    QList<Clip> backupRecords(int& unopened);
    int addRestoredRecords(LibraryTransaction& library, const QList<Clip>& records);

    Library& m_library;
    VaultSession& m_vault;
};

} // namespace quorvel
