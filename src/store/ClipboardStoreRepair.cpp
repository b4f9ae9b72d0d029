// Repair of Vault records that lack part of their envelope: complete copies are read back from the relay's
// log and put in place, after a sealed safety copy of the library.

#include "store/ClipboardStore.h"

#include "platform/PrivateFiles.h"
#include "records/EventPage.h"
#include "records/LockedClipCrypto.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Cancellation.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

namespace quorvel {

namespace {

struct FoundCopy {
    Clip record;
    qint64 seq = 0;
};

// The repair works for one unlock: it stops as soon as that unlock was voided by a lock, the store went
// away, or the pairing was removed or replaced.
void ensureRepairCurrent(const QPointer<ClipboardStore>& store, const Pairing& config, qint64 generation)
{
    if (!store || store->vaultGeneration() != generation || !store->pairing() ||
        store->pairing()->key != config.key) {
        throw CancellationError();
    }
}

QString eventsPath(qint64 cursor)
{
    return QStringLiteral("/v1/events?after=%1&wait=0").arg(cursor);
}

// Reads the wanted records out of one page into `found`; a later complete copy replaces an earlier one.
void collectCopies(const EventPage& page, const QSet<QString>& wanted, const Pairing& config,
                   QHash<QString, FoundCopy>& found)
{
    for (const RemoteEvent& event : page.events) {
        if (!wanted.contains(event.id)) {
            continue;
        }
        const Clip record = decodeRecord<Clip>(VaultCrypto::open(event.blob, config.key, event.id));
        if (record.id != event.id) {
            throw AppError::message(QStringLiteral("Record identity mismatch"));
        }
        if (!record.isVault() || record.deleted || record.hasIncompleteVaultEnvelope()) {
            continue;
        }
        LockedClipCrypto::open(record, config.key); // only a test that the copy opens
        found.insert(event.id, FoundCopy{record, event.seq});
    }
}

} // namespace

Task<void> ClipboardStore::recoverIncompleteVaultRecords(QPointer<ClipboardStore> store, Pairing config,
                                                         qint64 generation)
{
    QSet<QString> wanted;
    for (const Clip& record : store->m_snapshot.clips) {
        if (record.hasIncompleteVaultEnvelope()) {
            wanted.insert(record.id);
        }
    }
    QHash<QString, FoundCopy> found;
    qint64 cursor = 0;
    for (;;) {
        checkCancellation();
        ensureRepairCurrent(store, config, generation);
        auto request = store->relay(eventsPath(cursor), std::nullopt, config, maxEventPageBytes);
        const QByteArray answer = co_await std::move(request);
        ensureRepairCurrent(store, config, generation);
        const EventPage page = decodeRecord<EventPage>(answer);
        collectCopies(page, wanted, config, found);
        if (!page.hasMore || found.size() >= wanted.size()) {
            break;
        }
        if (page.cursor <= cursor) {
            throw AppError::message(QStringLiteral("Sync cursor did not advance"));
        }
        cursor = page.cursor;
    }
    ensureRepairCurrent(store, config, generation);

    auto locking = store->m_writeLock.lock();
    const AsyncMutex::Guard guard = co_await std::move(locking);
    if (!store) {
        co_return;
    }
    const Snapshot before = store->m_snapshot;
    Snapshot& library = store->m_snapshot;
    bool replaced = false;
    for (auto copy = found.cbegin(); copy != found.cend(); ++copy) {
        const auto incomplete =
            std::find_if(library.clips.begin(), library.clips.end(), [&](const Clip& record) {
                return record.id == copy.key() && record.hasIncompleteVaultEnvelope();
            });
        const bool queued = std::any_of(library.pending.cbegin(), library.pending.cend(),
                                        [&](const Mutation& change) { return change.id == copy.key(); });
        const auto revision = library.revisions.constFind(copy.key());
        if (incomplete == library.clips.end() || queued ||
            (revision != library.revisions.cend() && *revision > copy->seq)) {
            continue; // completed meanwhile, an unsent local change wins, or the library knows a newer one
        }
        *incomplete = copy->record;
        library.revisions.insert(copy.key(), copy->seq);
        replaced = true;
    }
    if (!replaced) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        store->writeRepairCopy(before);
        auto write = store->save();
        co_await std::move(write);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (store) {
            store->restoreSnapshot(before);
        }
        std::rethrow_exception(failure);
    }
}

void ClipboardStore::writeRepairCopy(const Snapshot& snapshot) const
{
    const QString name = QStringLiteral("vault-before-repair-%1.enc")
                             .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const QString sealed = VaultCrypto::seal(encodeRecord(snapshot), m_diskKey, QStringLiteral("local"));
    writeFileAtomically(QFileInfo(m_file).dir().filePath(name), sealed.toUtf8());
}

} // namespace quorvel
