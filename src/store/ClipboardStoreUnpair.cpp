// Unpairing: the device leaves its synchronised library and keeps an empty local one.

#include "store/ClipboardStore.h"

#include "runtime/AppError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace quorvel {

std::optional<QString> ClipboardStore::unpairRefusal() const
{
    if (!m_storageReady) {
        return QStringLiteral("Encrypted storage is unavailable.");
    }
    if (!m_snapshot.pending.isEmpty()) {
        return QStringLiteral("Sync your unsent changes before signing out.");
    }
    if (m_busy) {
        return QStringLiteral("Sync is in progress. Try signing out again in a moment.");
    }
    return std::nullopt;
}

Task<void> ClipboardStore::disconnect()
{
    if (const auto refusal = unpairRefusal()) {
        throw AppError::message(*refusal);
    }
    const QPointer<ClipboardStore> self(this);
    lockVault();
    const Snapshot rollback = m_snapshot;
    const std::optional<Pairing> pairing = m_pairing;
    m_snapshot = Snapshot();
    try {
        save();
    } catch (...) {
        m_snapshot = rollback;
        publish();
        throw;
    }
    std::exception_ptr failure;
    try {
        co_await writeSecret(QStringLiteral("pairing"), QString());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (!failure) {
        setPairing(std::nullopt);
        setStatus(QStringLiteral("Local clipboard"));
        deleteRepairCopies();
        co_return;
    }
    m_snapshot = rollback;
    // The file already holds the empty library: write the kept one back so that a restart does not find an
    // empty library next to a pairing that is still stored.
    try {
        save();
    } catch (const std::exception&) { // the secret store's failure is the one to report
        publish();
    }
    // A failed write may still have been applied (a service that did not answer in time): store the pairing
    // again, so that the secret store agrees with the library kept in memory and on disk.
    if (pairing) {
        try {
            co_await writeSecret(QStringLiteral("pairing"), pairing->code());
        } catch (const std::exception&) { // the first failure is the one to report
        }
    }
    std::rethrow_exception(failure);
}

// Copies that a Vault repair kept of the library: unpairing promises an empty local library, so they go too.
void ClipboardStore::deleteRepairCopies()
{
    const QDir folder = QFileInfo(m_file).dir();
    const QStringList copies = folder.entryList({QStringLiteral("vault-before-repair-*.enc")},
                                                QDir::Files | QDir::Hidden | QDir::System);
    qsizetype kept = 0;
    for (const QString& name : copies) {
        if (!QFile::remove(folder.filePath(name))) {
            ++kept;
        }
    }
    if (kept == 1) {
        setError(
            QStringLiteral("Signed out, but an earlier copy of the library could not be deleted from the "
                           "data folder."));
    } else if (kept > 1) {
        setError(QStringLiteral("Signed out, but %1 earlier copies of the library could not be deleted from "
                                "the data folder.")
                     .arg(kept));
    }
}

} // namespace quorvel
