// Repair of Vault records that lack part of their envelope: complete copies are read back from the relay's
// log and put in place as one change of the library, after a sealed safety copy of the library.

#include "store/VaultSession.h"

#include "records/EventPage.h"
#include "records/LockedClipCrypto.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Cancellation.h"
#include "store/Library.h"
#include "store/LibraryTransaction.h"
#include "store/RelayAPI.h"
#include "store/SyncEngine.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace quorvel {

// A complete copy of an incomplete record, and where the relay's log holds it.
struct VaultRepairCopy {
    Clip record;
    qint64 seq = 0;
};

namespace {

// The repair works for one unlock: it stops as soon as that unlock was voided by a lock, the session went
// away, or the pairing was removed or replaced.
void ensureRepairCurrent(const QPointer<VaultSession>& session, const Library& library, const Pairing& config,
                         qint64 generation)
{
    if (!session || session->generation() != generation || !library.pairing() ||
        library.pairing()->key != config.key) {
        throw CancellationError();
    }
}

QString eventsPath(qint64 cursor)
{
    return QStringLiteral("/v1/events?after=%1&wait=0").arg(cursor);
}

// Reads the wanted records out of one page into `found`; a later complete copy replaces an earlier one.
void collectCopies(const EventPage& page, const QSet<QString>& wanted, const Pairing& config,
                   QHash<QString, VaultRepairCopy>& found)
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
        found.insert(event.id, VaultRepairCopy{record, event.seq});
    }
}

// The record the complete copy of `id` is to take the place of: the first of that id whose envelope is
// incomplete (an older file may hold several records of one id), or null.
SharedClip incompleteRecord(const Library& library, const QString& id)
{
    return library.findFirst(id, [](const Clip& record) { return record.hasIncompleteVaultEnvelope(); });
}

// Whether the complete `copy` is to take the place of the record `id` holds now: not when that record was
// completed meanwhile, an unsent local change of it wins, or the library knows a newer version.
bool replacesIncompleteRecord(const Library& shared, const QString& id, const VaultRepairCopy& copy)
{
    const Snapshot& library = shared.snapshot();
    if (!incompleteRecord(shared, id)) {
        return false;
    }
    if (std::any_of(library.pending.cbegin(), library.pending.cend(),
                    [&](const Mutation& change) { return change.id == id; })) {
        return false;
    }
    const auto revision = library.revisions.constFind(id);
    return revision == library.revisions.cend() || *revision <= copy.seq;
}

} // namespace

Task<void> VaultSession::recoverIncompleteRecords(QPointer<VaultSession> session, Pairing config,
                                                  qint64 generation)
{
    Library& library = session->m_library; // lives as long as the session, which every step checks first
    QSet<QString> wanted;
    for (const Clip& record : std::as_const(library).snapshot().clips) {
        if (record.hasIncompleteVaultEnvelope()) {
            wanted.insert(record.id);
        }
    }
    QHash<QString, VaultRepairCopy> found;
    qint64 cursor = 0;
    for (;;) {
        checkCancellation();
        ensureRepairCurrent(session, library, config, generation);
        auto request =
            session->m_relay.relay(eventsPath(cursor), std::nullopt, config, RelayAPI::maxResponseBytes);
        const QByteArray answer = co_await std::move(request);
        ensureRepairCurrent(session, library, config, generation);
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
    ensureRepairCurrent(session, library, config, generation);
    if (found.isEmpty()) {
        co_return;
    }
    auto putting = putCopiesInPlace(session, std::move(config), generation, std::move(found));
    co_await std::move(putting);
}

Task<void> VaultSession::putCopiesInPlace(QPointer<VaultSession> session, Pairing config, qint64 generation,
                                          QHash<QString, VaultRepairCopy> found)
{
    Library& library = session->m_library; // lives as long as the session, which every step checks first
    auto taking = library.takeTurn();
    const Library::Turn turn = co_await std::move(taking);
    ensureRepairCurrent(session, library, config, generation);
    // Decided in the turn, against the library as it is then: a change still being written when the copies
    // arrived has landed or been put back.
    found.removeIf(
        [&](const auto& copy) { return !replacesIncompleteRecord(library, copy.key(), copy.value()); });
    if (found.isEmpty()) {
        co_return;
    }
    // The safety copy shares the library's records; it is sealed and written off the main thread and lets
    // go of them before the change below replaces any.
    auto copying = library.writeSafetyCopy(library.snapshot());
    co_await std::move(copying);
    ensureRepairCurrent(session, library, config, generation);

    // One change, still in the turn the copies were chosen in; a failed checkpoint puts back what it
    // replaced.
    auto writing = library.write(turn,
                                 [&library, &found](LibraryTransaction& changing) {
                                     for (auto copy = found.cbegin(); copy != found.cend(); ++copy) {
                                         // In the place of the incomplete record (still there: the turn was
                                         // held since the choice); any other record of the id stays.
                                         const SharedClip incomplete = incompleteRecord(library, copy.key());
                                         if (!incomplete) {
                                             continue;
                                         }
                                         changing.replaceInPlace(*incomplete, copy->record);
                                         changing.setRevision(copy.key(), copy->seq);
                                     }
                                 },
                                 {.writeUnchanged = true});
    co_await std::move(writing);
}

} // namespace quorvel
