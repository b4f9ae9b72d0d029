// Paging relay events into the library, and reclaiming relay space when the relay is full.

#include "store/ClipboardStore.h"

#include "records/RetentionPolicy.h"
#include "runtime/AppError.h"
#include "runtime/Cancellation.h"
#include "runtime/Detached.h"
#include "store/PageMerge.h"
#include "store/SyncCodec.h"

#include <algorithm>

namespace quorvel {

namespace {

// Pulls relay events page by page into the library and, when the relay is full, expires the oldest
// item that may go. Each page is requested from the library's cursor, decoded in a detached job,
// then merged and saved under the write lock. Reclaiming first pulls to the end, so that it
// chooses from current records, then asks the relay to replace the chosen item with a tombstone
// and settles the result locally. Requests run without the write lock, so the library can change
// meanwhile.
constexpr qsizetype maxExcluded = 49;

std::optional<AppError::Kind> appErrorKind(std::exception_ptr failure)
{
    // Rethrowing is the way to look inside an exception_ptr. The pointer must not be null, which
    // is why the caller tests it first. No value means a failure that is not an AppError.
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

Task<void> ClipboardStore::downloadEvents(Pairing config, bool wait)
{
    bool longPoll = wait;
    for (;;) {
        auto page = pullPage(config, longPoll);
        if (!co_await std::move(page) || isCancelled()) {
            co_return;
        }
        // Only the first page may wait for new events; the pages after it are fetched at once.
        longPoll = false;
    }
}

Task<bool> ClipboardStore::pullPage(Pairing config, bool wait)
{
    const qint64 requested = m_snapshot.cursor;
    // With the cursor at 120, a waiting pull asks for after=120&wait=25 and any other for
    // after=120&wait=0.
    const QString path = QStringLiteral("/v1/events?after=%1&wait=%2").arg(requested).arg(wait ? 25 : 0);
    auto request = relay(path, std::nullopt, config, maxEventPageBytes);
    const QByteArray answer = co_await std::move(request);
    auto job = detached(Priority::Utility,
                        [answer, key = config.key] { return SyncCodec::decodePage(answer, key); });
    const DecodedPage decoded = co_await std::move(job);
    checkCancellation();
    // If more pages are announced but the cursor stays at, say, 120, the next request would ask
    // for the same page again, without end.
    if (decoded.page.hasMore && decoded.page.cursor <= requested) {
        throw AppError::message(QStringLiteral("Sync cursor did not advance"));
    }
    auto locking = m_writeLock.lock();
    const AsyncMutex::Guard guard = co_await std::move(locking);
    const PageUndo undo = PageMerge::merge(m_snapshot, decoded);
    std::exception_ptr failure;
    try {
        co_await save();
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (failure) {
        // The merge changed the library in memory before the save. Taking it back while the lock
        // is still held keeps memory in step with what was saved, and the page can be pulled
        // again.
        PageMerge::undo(m_snapshot, undo);
        publish();
        std::rethrow_exception(failure);
    }
    co_return decoded.page.hasMore;
}

// --- Reclaiming relay space -------------------------------------------------------------------------------

Task<void> ClipboardStore::reclaimOldest(Pairing config, QSet<QString> excluding)
{
    for (;;) {
        auto pull = downloadEvents(config, false);
        co_await std::move(pull);
        // The pull may have taken a while. If the pairing was removed or replaced or sync was
        // paused in that time, nothing may be expired with the old config.
        if (!m_pairing || m_pairing->key != config.key || m_paused) {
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
        // Names the revision this choice was based on. oldestCandidate() accepts only records with
        // a known revision, so the lookup finds one.
        expire.expectedSeq = m_snapshot.revisions.value(chosen->id);

        std::optional<qint64> seq;
        // The failure is kept for later because a co_await cannot stand in a catch block, and the
        // conflict case below has to pull again.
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
        // A conflict is no error here: the newer events are pulled and the call ends without
        // expiring anything.
        if (kind == AppError::Kind::Conflict) {
            auto repull = downloadEvents(config, false);
            co_await std::move(repull);
            co_return;
        }
        if (kind == AppError::Kind::Capacity) {
            // A set of 49 still takes one more id. Starting from an empty set, 50 refused items
            // are excluded in turn and the 51st refusal ends the attempt.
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
        auto locking = m_writeLock.lock();
        const AsyncMutex::Guard guard = co_await std::move(locking);
        setRevision(chosen->id, seq);
        settleExpired(*chosen, tombstone);
        co_await save();
        co_return;
    }
}

std::optional<Clip> ClipboardStore::oldestCandidate(const QSet<QString>& excluding) const
{
    std::optional<Clip> oldest;
    for (const Clip& record : m_snapshot.clips) {
        // Passed over are excluded ids, records the retention policy keeps, records without a
        // known relay revision and those with a local change still queued.
        if (excluding.contains(record.id) || !RetentionPolicy::canEvict(record, m_categories) ||
            !m_snapshot.revisions.contains(record.id) || isQueued(m_snapshot, record.id)) {
            continue;
        }
        // Equal times are decided by the smaller id, so the choice does not depend on the order of
        // the list.
        if (!oldest || record.created < oldest->created ||
            (record.created == oldest->created && record.id < oldest->id)) {
            oldest = record;
        }
    }
    return oldest;
}

// Runs under the write lock after the relay has accepted the tombstone, and looks at the record
// afresh because it may have changed during the request.
void ClipboardStore::settleExpired(const Clip& chosen, const Clip& tombstone)
{
    if (isQueued(m_snapshot, chosen.id)) {
        return; // changed while the request was out: the local change goes out with a later push
    }
    const auto& clips = m_snapshot.clips;
    const auto current = std::find_if(clips.cbegin(), clips.cend(),
                                      [&](const Clip& record) { return record.id == chosen.id; });
    if (current != clips.cend() && !RetentionPolicy::canEvict(*current, m_categories)) {
        enqueue(*current); // kept meanwhile (pinned, say): put it back on the relay over the tombstone
        return;
    }
    replaceRecord(tombstone);
}

} // namespace quorvel
