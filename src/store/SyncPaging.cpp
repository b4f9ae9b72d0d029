// Paging relay events into the library, and reclaiming relay space when the relay is full.

#include "store/SyncEngine.h"

#include "store/Library.h"
#include "store/LibraryTransaction.h"

#include "records/RetentionPolicy.h"
#include "runtime/AppError.h"
#include "runtime/Cancellation.h"
#include "runtime/Detached.h"
#include "store/SyncCodec.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr qsizetype maxExcluded = 49;

// The most pages one pass pulls: far beyond what the largest library needs (each page brings at least one
// event), so only a relay that pages for ever reaches it. The next pass goes on from the cursor.
constexpr int maxPagesPerPass = 10000;

// The error of a pass that stopped paging: a page without events that announced more, or maxPagesPerPass.
QString endlessPagingSentence()
{
    return QStringLiteral("The sync server kept sending pages without new changes. Sync stopped; your "
                          "changes are saved locally. Retry sync.");
}

std::optional<AppError::Kind> appErrorKind(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AppError& error) {
        return error.kind();
    } catch (...) { // only asking what it is
        return std::nullopt;
    }
}

bool isQueued(const Snapshot& snapshot, const QString& id)
{
    return std::any_of(snapshot.pending.cbegin(), snapshot.pending.cend(),
                       [&](const Mutation& change) { return change.id == id; });
}

} // namespace

// --- Paging -----------------------------------------------------------------------------------------------

Task<void> SyncEngine::downloadEvents(Pairing config, bool wait)
{
    bool longPoll = wait;
    for (int pages = 1;; ++pages) {
        auto page = pullPage(config, longPoll);
        if (!co_await std::move(page) || isCancelled()) {
            co_return;
        }
        if (pages >= maxPagesPerPass) {
            throw AppError::message(endlessPagingSentence());
        }
        longPoll = false;
    }
}

Task<bool> SyncEngine::pullPage(Pairing config, bool wait)
{
    const qint64 requested = library().cursor;
    const QString path = QStringLiteral("/v1/events?after=%1&wait=%2").arg(requested).arg(wait ? 25 : 0);
    auto request = relay(path, std::nullopt, config, maxEventPageBytes);
    const QByteArray answer = co_await std::move(request);
    auto job = detached(Priority::Utility,
                        [answer, key = config.key] { return SyncCodec::decodePage(answer, key); });
    const DecodedPage decoded = co_await std::move(job);
    checkCancellation();
    if (decoded.page.hasMore && decoded.page.cursor <= requested) {
        throw AppError::message(QStringLiteral("Sync cursor did not advance"));
    }
    if (decoded.page.events.isEmpty()) {
        // A page that brings nothing writes nothing. One that says more is waiting all the same would
        // keep the pass paging for ever; the cursor stays, so the next pass asks again from here.
        if (decoded.page.hasMore) {
            throw AppError::message(endlessPagingSentence());
        }
        if (decoded.page.cursor == requested) {
            co_return false;
        }
    }
    auto taking = m_library.takeTurn();
    const Library::Turn turn = co_await std::move(taking);
    // The page is one change of the library: it journals and publishes the records it replaced, and a failed
    // checkpoint puts back exactly those (the turn keeps every other change out meanwhile).
    auto writing = m_library.write(turn, [this, &decoded](LibraryTransaction& library) {
        library.mergePage(decoded);
        m_passCounts.pulled += int(decoded.page.events.size());
    });
    co_await std::move(writing);
    co_return decoded.page.hasMore;
}

// --- Reclaiming relay space -------------------------------------------------------------------------------

Task<void> SyncEngine::reclaimOldest(Pairing config, QSet<QString> excluding)
{
    for (;;) {
        auto pull = downloadEvents(config, false);
        co_await std::move(pull);
        if (!m_library.pairing() || m_library.pairing()->key != config.key || m_library.paused()) {
            throw CancellationError();
        }
        const std::optional<Clip> chosen = oldestCandidate(excluding);
        if (!chosen) {
            throw AppError::message(QStringLiteral("Storage is full. All remaining items are pinned, in "
                                                   "Vault, kept by a category, or waiting to "
                                                   "sync. Unpin or remove an item to make room."));
        }
        const Clip tombstone = RetentionPolicy::tombstone(*chosen);
        Mutation expire = Mutation::make(chosen->id, SyncCodec::sealRecord(tombstone, config.key));
        expire.expectedSeq = library().revisions.value(chosen->id);

        std::optional<qint64> seq;
        std::exception_ptr failure;
        try {
            auto request =
                relay(QStringLiteral("/v1/expire"), encodeRecord(expire), config, maxWriteAnswerBytes);
            const QByteArray answer = co_await std::move(request);
            seq = SyncCodec::decodeSequence(answer);
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        const std::optional<AppError::Kind> kind = failure ? appErrorKind(failure) : std::nullopt;
        if (kind == AppError::Kind::Conflict) {
            auto repull = downloadEvents(config, false);
            co_await std::move(repull);
            co_return;
        }
        if (kind == AppError::Kind::Capacity) {
            if (excluding.size() > maxExcluded) {
                throw AppError::message(
                    QStringLiteral("Storage is full. No more space could be reclaimed in this sync."));
            }
            excluding.insert(chosen->id);
            continue;
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        // Kept in memory when its checkpoint fails: the relay has expired the record already.
        auto recording = recordRelayChange([&](LibraryTransaction& library) {
            library.setRevision(chosen->id, seq);
            settleExpired(library, *chosen, tombstone);
        });
        co_await std::move(recording);
        co_return;
    }
}

std::optional<Clip> SyncEngine::oldestCandidate(const QSet<QString>& excluding) const
{
    std::optional<Clip> oldest;
    for (const Clip& record : library().clips) {
        const QString id = record.id;
        if (excluding.contains(id) || !RetentionPolicy::canEvict(record, m_library.categories()) ||
            !library().revisions.contains(id) || isQueued(library(), id)) {
            continue;
        }
        if (!oldest || record.created < oldest->created ||
            (record.created == oldest->created && record.id < oldest->id)) {
            oldest = record;
        }
    }
    return oldest;
}

void SyncEngine::settleExpired(LibraryTransaction& changing, const Clip& chosen, const Clip& tombstone)
{
    if (isQueued(library(), chosen.id)) {
        return; // changed while the request was out: the local change goes out with a later push
    }
    const Clip* current = m_library.find(chosen.id);
    if (current && !RetentionPolicy::canEvict(*current, m_library.categories())) {
        changing.enqueue(
            *current); // kept meanwhile (pinned, say): put it back on the relay over the tombstone
        return;
    }
    changing.replace(tombstone); // written last, as every write is
}

} // namespace quorvel
