// Password-protected backups of the library: export, and a restore that adds all missing records or none.

#include "store/LibraryBackup.h"

#include "store/Library.h"
#include "store/LibraryTransaction.h"
#include "store/VaultSession.h"

#include "records/BackupCrypto.h"
#include "records/LockedClipCrypto.h"
#include "records/RecordJson.h"
#include "runtime/AppError.h"
#include "runtime/Detached.h"

#include <QHash>
#include <algorithm>

namespace quorvel {

namespace {

const QString storageUnavailable = QStringLiteral("Storage is unavailable.");

template <typename Records> bool holdsLiveVaultRecord(const Records& clips)
{
    return std::any_of(clips.cbegin(), clips.cend(),
                       [](const Clip& record) { return record.isVault() && !record.deleted; });
}

QString leftOutWarning(int unopened)
{
    if (unopened == 1) {
        return QStringLiteral("The backup was made without one Vault item that could not be decrypted. Your "
                              "encrypted data has been preserved.");
    }
    return QStringLiteral("The backup was made without %1 Vault items that could not be decrypted. Your "
                          "encrypted data has been preserved.")
        .arg(unopened);
}

// Old id -> id to use: a backup record whose id belongs to a local tombstone (the first record of that id)
// gets a fresh id, so that the deletion elsewhere does not swallow it.
QHash<QString, QString> restoreIds(const QList<Clip>& records, const Library& library)
{
    QHash<QString, QString> ids;
    for (const Clip& record : records) {
        const Clip* local = library.find(record.id);
        ids.insert(record.id, local && local->deleted ? newRecordId() : record.id.text());
    }
    return ids;
}

} // namespace

LibraryBackup::LibraryBackup(Library& library, VaultSession& vault) : m_library(library), m_vault(vault) {}

Task<QByteArray> LibraryBackup::makeBackup(QString password)
{
    if (!m_library.ready()) {
        throw AppError::message(storageUnavailable);
    }
    if (holdsLiveVaultRecord(m_library.snapshot().clips)) {
        auto unlock =
            m_vault.unlockOrFail(QStringLiteral("Unlock Vault to include its contents in the backup."));
        co_await std::move(unlock);
    }
    int unopened = 0;
    ClipboardBackup backup;
    backup.clips = backupRecords(unopened);
    m_vault.lock();
    backup.created = currentTime();

    auto encoding =
        detached(Priority::UserInitiated, [backup = std::move(backup), password = std::move(password)] {
            return BackupCrypto::encode(backup, password);
        });
    QByteArray bytes = co_await std::move(encoding);
    if (unopened > 0) {
        m_library.setError(leftOutWarning(unopened));
    }
    co_return bytes;
}

QList<Clip> LibraryBackup::backupRecords(int& unopened)
{
    QList<Clip> records;
    for (const Clip& record : m_library.snapshot().clips) {
        if (record.deleted) {
            continue;
        }
        if (!record.recordType() || *record.recordType() == QLatin1String("category")) {
            records.append(record);
            continue;
        }
        if (!record.isVault()) {
            continue; // device check-ins belong to the relay's library, not to a backup
        }
        if (!m_vault.key()) {
            throw AppError::message(QStringLiteral("Vault locked. Try exporting again."));
        }
        try {
            records.append(LockedClipCrypto::open(record, *m_vault.key()));
        } catch (const LockedClipCrypto::OpenFailure&) {
            // One damaged record must not keep every other item out of the backup; it stays in the library
            // untouched and the export names the gap.
            ++unopened;
        }
    }
    return records;
}

Task<int> LibraryBackup::restoreBackup(QByteArray bytes, QString password)
{
    if (!m_library.ready()) {
        throw AppError::message(storageUnavailable);
    }
    auto decoding =
        detached(Priority::UserInitiated, [bytes = std::move(bytes), password = std::move(password)] {
            return BackupCrypto::decode(bytes, password);
        });
    const ClipboardBackup backup = co_await std::move(decoding);
    if (holdsLiveVaultRecord(backup.clips)) {
        auto unlock =
            m_vault.unlockOrFail(QStringLiteral("Sign in and unlock Vault to restore protected items."));
        co_await std::move(unlock);
    }
    auto taking = m_library.takeTurn();
    const Library::Turn turn = co_await std::move(taking);
    // All or none: records that fail the limit or the Vault's key, or a checkpoint that fails, put the
    // library back as it was. Written and announced (a sync pass) even when it added nothing.
    int added = 0;
    std::exception_ptr failure;
    try {
        auto writing = m_library.write(turn,
                                       [this, &added, &backup](LibraryTransaction& library) {
                                           added = addRestoredRecords(library, backup.clips);
                                       },
                                       {.writeUnchanged = true, .announce = true});
        co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    m_vault.lock();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return added;
}

int LibraryBackup::addRestoredRecords(LibraryTransaction& library, const QList<Clip>& records)
{
    const QHash<QString, QString> ids = restoreIds(records, m_library);
    int added = 0;
    for (const Clip& original : records) {
        if (m_library.findFirst(original.id, [](const Clip& stored) { return !stored.deleted; })) {
            continue; // the library has it (any live record of the id)
        }
        Clip record = original;
        record.id = ids.value(original.id);
        if (record.categoryID() && ids.contains(*record.categoryID())) {
            record.categoryID() = ids.value(*record.categoryID());
        }
        record.modified = currentTime();
        if (record.isVault()) {
            if (!m_vault.key()) {
                throw AppError::message(QStringLiteral("Vault locked during restore."));
            }
            record = LockedClipCrypto::seal(record, *m_vault.key());
        }
        if (!withinRecordLimit(record)) {
            throw AppError::message(
                QStringLiteral("A backup item exceeds the sync size limit. Nothing was restored."));
        }
        library.enqueue(record);
        library.replace(record); // a new id, or one only deleted records hold: last
        ++added;
    }
    return added;
}

} // namespace quorvel
