#include "store/LibraryTransaction.h"

#include "records/RecordJson.h"
#include "runtime/AppError.h"
#include "store/EncodedRecord.h"
#include "store/Library.h"
#include "store/LibraryWriter.h"
#include "store/PageMerge.h"
#include "store/StoreLog.h"

namespace quorvel {

LibraryWriter& LibraryTransaction::changing()
{
    m_changed = true;
    return m_writer;
}

bool LibraryTransaction::applyRecord(Clip record, std::optional<qint64> expectedSeq, bool allowVaultExit,
                                     const std::optional<QString>& vaultKeyOverride,
                                     const EncodedRecord* encoded)
{
    if (!m_library.m_ready) {
        // A failed start's reason (a damaged file, another copy) is what the user still reads.
        if (!m_library.m_error) {
            m_library.setError(QStringLiteral("Encrypted storage is unavailable."));
        }
        return false;
    }
    try {
        const bool wasVault = m_library.isVaultRecord(record.id);
        record = m_library.applyVaultRules(std::move(record), allowVaultExit, vaultKeyOverride);
        if (!withinRecordLimit(record, wasVault || !encoded ? std::nullopt : encoded->bytes)) {
            throw AppError::message(QStringLiteral("This item exceeds the 36 MB encoded sync limit. Try a "
                                                   "smaller image or text selection."));
        }
        m_library.enqueue(record, expectedSeq, wasVault ? nullptr : encoded);
        m_writer.replace(record);
    } catch (const std::exception&) {
        // Nothing above changes the library before its last step can fail, so a refused record needs no
        // rollback of its own.
        m_library.showFailure(storeLog, "Saving an item", std::current_exception());
        return false;
    }
    // An edit refused by a conflict earlier is superseded by this newer one.
    QList<Clip>& heldBack = m_writer.heldBack();
    if (!heldBack.isEmpty()) {
        heldBack.removeIf([&](const Clip& conflicted) { return conflicted.id == record.id; });
    }
    m_changed = true;
    m_library.setError(std::nullopt);
    return true;
}

void LibraryTransaction::afterWrite(std::function<void()> step)
{
    m_afterWrite.append(std::move(step));
}

void LibraryTransaction::replace(const Clip& record)
{
    changing().replace(record);
}

void LibraryTransaction::replaceInPlace(const Clip& stored, const Clip& record)
{
    changing().replaceInPlace(stored, makeSharedClip(record));
}

void LibraryTransaction::replaceLibrary(Snapshot library)
{
    // Inside the change, so that its rollback still has the library it replaced.
    changing().whole() = std::move(library);
    m_writer.libraryReplaced();
}

void LibraryTransaction::enqueue(const Clip& record)
{
    changing();
    m_library.enqueue(record);
}

void LibraryTransaction::removeQueued(const QString& mutation)
{
    changing().pending().removeIf([&](const Mutation& change) { return change.mutation == mutation; });
}

void LibraryTransaction::setRevision(const QString& id, std::optional<qint64> seq)
{
    changing().setRevision(id, seq);
}

void LibraryTransaction::setCursor(qint64 cursor)
{
    changing().cursor() = cursor;
}

void LibraryTransaction::setLastSynced(double time)
{
    changing().lastSynced() = time;
}

void LibraryTransaction::holdBack(const Clip& record)
{
    changing().heldBack().append(record);
}

QList<Clip> LibraryTransaction::takeHeldBack()
{
    return std::exchange(changing().heldBack(), {});
}

void LibraryTransaction::mergePage(const DecodedPage& page)
{
    PageMerge::merge(changing(), page);
}

} // namespace quorvel
