// The store's side of backups: what they ask of the library, and the store's backup operations.

#include "store/ClipboardStoreCore.h"

namespace quorvel {

std::unique_ptr<LibraryBackup> ClipboardStore::makeBackups()
{
    m_backupStore = std::make_unique<BackupStore>(*this);
    return std::make_unique<LibraryBackup>(m_writer, *m_backupStore);
}

Task<QByteArray> ClipboardStore::makeBackup(QString password)
{
    // An export locks the Vault again even when the sheet closes while it is open.
    return owned(m_backup->makeBackup(std::move(password)));
}

Task<int> ClipboardStore::restoreBackup(QByteArray bytes, QString password)
{
    // A restore finishes its write, its rollback or the Vault's lock even when the sheet closes meanwhile.
    return owned(m_backup->restoreBackup(std::move(bytes), std::move(password)));
}

} // namespace quorvel
