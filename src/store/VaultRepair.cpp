// Repair of Vault records that lack part of their envelope: complete copies are read back from the relay's
// log and put in place, after a sealed safety copy of the library.

#include "store/VaultSession.h"

#include "records/EventPage.h"
#include "records/LockedClipCrypto.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Cancellation.h"
#include "store/RelayAPI.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace quorvel {

namespace {

struct FoundCopy {
    Clip record;
    qint64 seq = 0;
};

// The repair works for one unlock: it stops as soon as that unlock was voided by a lock, the session went
// away, or the pairing was removed or replaced.
void ensureRepairCurrent(const QPointer<VaultSession>& session, const VaultSession::Library& library,
                         const Pairing& config, qint64 generation)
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

Task<void> VaultSession::recoverIncompleteRecords(QPointer<VaultSession> session, Pairing config,
                                                  qint64 generation)
{
    Library& library = session->m_library; // lives as long as the session, which every step checks first
    QSet<QString> wanted;
    for (const Clip& record : library.snapshot().clips) {
        if (record.hasIncompleteVaultEnvelope()) {
            wanted.insert(record.id);
        }
    }
    QHash<QString, FoundCopy> found;
    qint64 cursor = 0;
    for (;;) {
        checkCancellation();
        ensureRepairCurrent(session, library, config, generation);
        auto request = library.relay(eventsPath(cursor), std::nullopt, config, RelayAPI::maxResponseBytes);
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

    // Decided under the library's write lock, against the library as it is then: a change still being
    // written when the copies arrived has landed or been put back.
    auto repair = [session, &library, config, generation,
                   found](const Snapshot& current) -> std::optional<Snapshot> {
        ensureRepairCurrent(session, library, config, generation);
        Snapshot repaired = current;
        bool replaced = false;
        for (auto copy = found.cbegin(); copy != found.cend(); ++copy) {
            const auto incomplete =
                std::find_if(repaired.clips.begin(), repaired.clips.end(), [&](const Clip& record) {
                    return record.id == copy.key() && record.hasIncompleteVaultEnvelope();
                });
            const bool queued = std::any_of(repaired.pending.cbegin(), repaired.pending.cend(),
                                            [&](const Mutation& change) { return change.id == copy.key(); });
            const auto revision = repaired.revisions.constFind(copy.key());
            if (incomplete == repaired.clips.end() || queued ||
                (revision != repaired.revisions.cend() && *revision > copy->seq)) {
                continue; // completed meanwhile, an unsent local change wins, or the library knows a newer
                          // one
            }
            repaired.clips.replace(incomplete - repaired.clips.begin(), copy->record);
            repaired.revisions.insert(copy.key(), copy->seq);
            replaced = true;
        }
        return replaced ? std::optional(std::move(repaired)) : std::nullopt;
    };
    auto storing = library.storeRepair(std::move(repair));
    co_await std::move(storing);
}

} // namespace quorvel
