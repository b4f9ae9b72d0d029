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
    if (!m_snapshot.pending.isEmpty() || !m_snapshot.heldBack.isEmpty()) {
        return QStringLiteral("Sync your unsent changes before signing out.");
    }
    if (m_busy) {
        return QStringLiteral("Sync is in progress. Try signing out again in a moment.");
    }
    return std::nullopt;
}

void ClipboardStore::disconnectRelay()
{
    if (const auto refusal = unpairRefusal()) {
        throw AppError::message(*refusal);
    }
    unpair();
}

void ClipboardStore::unpairRegardless()
{
    if (!m_storageReady) {
        // The library file could not be opened and stays untouched; the pairing still goes.
        lockVault();
        writeSecret(QStringLiteral("pairing"), QString());
        setPairing(std::nullopt);
        setStatus(QStringLiteral("Local clipboard"));
        return;
    }
    unpair();
}

std::shared_ptr<void> ClipboardStore::holdCaptureAndSync()
{
    ++m_holds;
    return std::shared_ptr<void>(nullptr, [store = QPointer<ClipboardStore>(this)](void*) {
        if (store) {
            --store->m_holds;
        }
    });
}

void ClipboardStore::unpair()
{
    lockVault();
    const Snapshot rollback = m_snapshot;
    m_snapshot = Snapshot();
    try {
        save();
    } catch (...) {
        m_snapshot = rollback;
        publish();
        throw;
    }
    try {
        writeSecret(QStringLiteral("pairing"), QString());
    } catch (...) {
        m_snapshot = rollback;
        // The file already holds the empty library: write the kept one back so that a restart does not
        // find an empty library next to a pairing that is still stored.
        try {
            save();
        } catch (const std::exception&) { // the secret store's failure is the one to report
            publish();
        }
        // A failed write may still have been applied (a service that did not answer in time): store the
        // pairing again, so that the secret store agrees with the library kept in memory and on disk.
        try {
            if (m_pairing) {
                writeSecret(QStringLiteral("pairing"), m_pairing->code());
            }
        } catch (const std::exception&) { // the first failure is the one to report
        }
        throw;
    }
    setPairing(std::nullopt);
    setStatus(QStringLiteral("Local clipboard"));
    deleteRepairCopies();
}

// Copies that a Vault repair kept of the library: unpairing promises an empty local library, so they go too.
void ClipboardStore::deleteRepairCopies()
{
    const int kept = removeRepairCopies();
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

int ClipboardStore::removeRepairCopies(std::optional<QDateTime> writtenBefore) const
{
    const QDir folder = QFileInfo(m_file).dir();
    // Links are listed too: removing one removes the link, never what it points at.
    const QFileInfoList copies = folder.entryInfoList({QStringLiteral("vault-before-repair-*.enc")},
                                                      QDir::Files | QDir::Hidden | QDir::System);
    int kept = 0;
    for (const QFileInfo& copy : copies) {
        if (writtenBefore && copy.lastModified() >= *writtenBefore) {
            continue;
        }
        if (!QFile::remove(copy.filePath())) {
            ++kept;
        }
    }
    return kept;
}

} // namespace quorvel
