// The sync pass (check-in, push, pull, status words) and pairing with a relay.

#include "store/ClipboardStore.h"

#include "runtime/AppError.h"
#include "runtime/Cancellation.h"
#include "runtime/Detached.h"
#include "store/SyncCodec.h"

#include <QPointer>
#include <QScopeGuard>
#include <algorithm>

namespace quorvel {

namespace {

const QString recordsPath = QStringLiteral("/v1/records");
constexpr int maxReclaimsPerPass = 50;

// What a failed push asks the pass to do next.
enum class PushFailure { None, Unreadable, Conflict, Capacity, Cancelled, Other };

PushFailure classify(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const UnreadableChangeError&) {
        return PushFailure::Unreadable;
    } catch (const CancellationError&) {
        return PushFailure::Cancelled;
    } catch (const AppError& error) {
        if (error.isConflict()) {
            return PushFailure::Conflict;
        }
        return error.isCapacity() ? PushFailure::Capacity : PushFailure::Other;
    } catch (...) { // every other failure leaves the change queued and ends the push phase
        return PushFailure::Other;
    }
}

bool isCancellation(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        return true;
    } catch (...) { // only asking what it is
        return false;
    }
}

bool sameRelayRoom(const Pairing& a, const Pairing& b)
{
    return a.endpoint == b.endpoint && a.token == b.token && a.key == b.key;
}

// Runs a sync pass started by an edit or by pairing, whose result nobody reads.
Task<void> syncIgnoringResult(QPointer<ClipboardStore> store)
{
    if (store) {
        co_await store->sync(false);
    }
}

} // namespace

void ClipboardStore::startSync()
{
    spawn(syncIgnoringResult(QPointer<ClipboardStore>(this)));
}

Task<QByteArray> ClipboardStore::relay(QString path, std::optional<QByteArray> body, Pairing config,
                                       qint64 limit)
{
    QByteArray answer;
    if (m_requestOverride) {
        const RelayTransport transport = m_requestOverride;
        auto request = transport(std::move(path), std::move(body), std::move(config));
        answer = co_await std::move(request);
    } else {
        auto request = RelayAPI::request(std::move(path), std::move(body), std::move(config));
        answer = co_await std::move(request);
    }
    if (answer.size() > limit) {
        throw AppError::message(
            QStringLiteral("The sync server sent an answer larger than any valid answer. Retry sync."));
    }
    co_return answer;
}

// --- The pass ---------------------------------------------------------------------------------------------

Task<bool> ClipboardStore::sync(bool wait)
{
    if (!m_storageReady || !m_pairing || m_paused || m_busy || held()) {
        co_return false;
    }
    setBusy(true);
    // However the pass ends, even by an error nobody expected, the next one must be able to start, and an
    // edit refused by a conflict goes back into the outbox.
    const auto endPass = qScopeGuard([store = QPointer<ClipboardStore>(this)] {
        if (store) {
            if (!store->m_snapshot.heldBack.isEmpty()) {
                spawn(requeueConflicted(store));
            }
            store->setBusy(false);
        }
    });
    bool result = false;
    try {
        auto pass = runPass(*m_pairing, wait);
        result = co_await std::move(pass);
    } catch (const CancellationError&) { // a cancelled pass ends quietly: no words, nothing further written
        result = false;
    }
    co_return result;
}

Task<bool> ClipboardStore::runPass(Pairing config, bool wait)
{
    std::exception_ptr passError;
    try {
        auto checkIn = queueCheckIn();
        co_await std::move(checkIn);
    } catch (const std::exception&) {
        passError = std::current_exception();
    }
    if (passError && isCancellation(passError)) {
        std::rethrow_exception(passError);
    }
    if (!passError) {
        auto push = pushChanges(config);
        passError = co_await std::move(push);
    }

    std::exception_ptr pullError;
    try {
        auto pull = downloadEvents(config, wait);
        co_await std::move(pull);
    } catch (const std::exception&) {
        pullError = std::current_exception();
    }
    auto requeue = requeueConflicted(QPointer<ClipboardStore>(this));
    co_await std::move(requeue);
    if (!pullError) {
        try {
            auto locking = m_writeLock.lock();
            const AsyncMutex::Guard guard = co_await std::move(locking);
            m_snapshot.lastSynced = currentTime();
            co_await save();
        } catch (const std::exception&) {
            pullError = std::current_exception();
        }
    }
    co_return finishPass(passError, pullError);
}

bool ClipboardStore::finishPass(std::exception_ptr passError, std::exception_ptr pullError)
{
    if (pullError) {
        if (isCancellation(pullError)) {
            std::rethrow_exception(pullError);
        }
        setStatus(QStringLiteral("Offline · changes saved"));
        if (!isCancelled()) {
            setLastSyncError(errorSentence(passError ? passError : pullError));
        }
        return false;
    }
    startImagePass();
    // A pull that went through has confirmed any Vault repair against the relay: its safety copies, full
    // copies of the library, must not keep deleted content on disk any longer. A copy that cannot be removed
    // now is tried again after the next pass.
    removeRepairCopies();
    if (passError) {
        if (!isCancelled()) {
            setLastSyncError(errorSentence(passError));
        }
        setStatus(QStringLiteral("Changes queued · not sent"));
    } else {
        setLastSyncError(std::nullopt);
        setStatus(m_snapshot.pending.isEmpty() ? QStringLiteral("Synced · encrypted")
                                               : QStringLiteral("Changes queued"));
    }
    return true;
}

// --- Push -------------------------------------------------------------------------------------------------

const Mutation* ClipboardStore::nextChange() const
{
    const auto& pending = m_snapshot.pending;
    for (const Mutation& change : pending) {
        const bool deletion = std::any_of(m_snapshot.clips.cbegin(), m_snapshot.clips.cend(),
                                          [&](const Clip& r) { return r.id == change.id && r.deleted; });
        if (deletion) {
            return &change;
        }
    }
    return pending.isEmpty() ? nullptr : &pending.first();
}

Task<std::exception_ptr> ClipboardStore::pushChanges(Pairing config)
{
    int reclaims = 0;
    std::exception_ptr passError;
    for (;;) {
        // Read under the write lock: a change whose checkpoint is still being written may yet be put back,
        // and must not go out before it is on disk.
        auto waitForWrites = m_writeLock.lock();
        std::optional<AsyncMutex::Guard> guard = co_await std::move(waitForWrites);
        const Mutation* next = nextChange();
        if (!next) {
            break;
        }
        const Mutation change = *next;
        guard.reset();
        std::optional<Clip> inFlight;
        std::exception_ptr failure;
        try {
            auto job = detached(Priority::Utility,
                                [change, key = config.key] { return SyncCodec::prepareChange(change, key); });
            PreparedChange prepared = co_await std::move(job);
            inFlight = prepared.record;
            checkCancellation();
            auto push = relay(recordsPath, prepared.body, config, maxWriteAnswerBytes);
            const QByteArray answer = co_await std::move(push);
            auto locking = m_writeLock.lock();
            guard = co_await std::move(locking);
            settlePushed(change, *inFlight, SyncCodec::decodeSequence(answer));
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        const PushFailure kind = failure ? classify(failure) : PushFailure::None;
        if (kind == PushFailure::Cancelled) {
            std::rethrow_exception(failure);
        }
        if (kind == PushFailure::Other) {
            co_return failure;
        }
        if (kind == PushFailure::Capacity) {
            if (reclaims == maxReclaimsPerPass) {
                co_return std::make_exception_ptr(AppError::message(QStringLiteral(
                    "Storage cleanup is in progress. Remaining uploads will retry on the next sync.")));
            }
            auto reclaim = reclaimForPush(config);
            if (auto reclaimFailure = co_await std::move(reclaim)) {
                co_return reclaimFailure;
            }
            ++reclaims;
            continue;
        }
        if (!guard) {
            auto locking = m_writeLock.lock();
            guard = co_await std::move(locking);
        }
        if (kind == PushFailure::Conflict) {
            setAsideConflicted(change, *inFlight);
        } else if (kind == PushFailure::Unreadable) {
            // It could never be sent; keeping it would block every later change for good.
            removeMutation(change.mutation);
            passError = passError ? passError : failure;
        }
        if (auto checkpointFailure = co_await checkpointDuringPush()) {
            co_return checkpointFailure;
        }
    }
    co_return passError;
}

void ClipboardStore::settlePushed(const Mutation& change, const Clip& record, std::optional<qint64> seq)
{
    removeMutation(change.mutation);
    const auto known = m_snapshot.revisions.constFind(change.id);
    const bool overtaken = seq && known != m_snapshot.revisions.cend() && *seq < *known;
    if (!overtaken) {
        setRevision(change.id, seq);
        return;
    }
    // The relay recognised a change it had applied earlier, whose answer was lost, and answered that old
    // sequence; meanwhile a newer write of the record arrived and this device kept its queued change over
    // it. Left so, this device would keep its edit and every other one the newer write. The change goes out
    // again as a new write, unless a newer local change of the record is already queued.
    const auto& pending = m_snapshot.pending;
    if (std::none_of(pending.cbegin(), pending.cend(),
                     [&](const Mutation& queued) { return queued.id == change.id; })) {
        enqueue(record);
    }
}

void ClipboardStore::setAsideConflicted(const Mutation& change, const Clip& record)
{
    // The relay's history is read again from the start; the local edit goes back in after that re-read,
    // unless a newer edit of the record was queued while this one was out: that one supersedes it.
    removeMutation(change.mutation);
    m_snapshot.cursor = 0;
    const auto& pending = m_snapshot.pending;
    if (std::none_of(pending.cbegin(), pending.cend(),
                     [&](const Mutation& queued) { return queued.id == record.id; })) {
        m_snapshot.heldBack.append(record);
    }
}

Task<std::exception_ptr> ClipboardStore::checkpointDuringPush()
{
    try {
        co_await save();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

Task<std::exception_ptr> ClipboardStore::reclaimForPush(Pairing config)
{
    try {
        auto reclaim = reclaimOldest(config, {});
        co_await std::move(reclaim);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

void ClipboardStore::setRevision(const QString& id, std::optional<qint64> seq)
{
    if (seq) {
        m_snapshot.revisions.insert(id, *seq);
    } else {
        m_snapshot.revisions.remove(id);
    }
}

void ClipboardStore::removeMutation(const QString& mutationId)
{
    m_snapshot.pending.removeIf([&](const Mutation& change) { return change.mutation == mutationId; });
}

Task<void> ClipboardStore::requeueConflicted(QPointer<ClipboardStore> store)
{
    if (!store || store->m_snapshot.heldBack.isEmpty()) {
        co_return;
    }
    auto locking = store->m_writeLock.lock();
    const AsyncMutex::Guard guard = co_await std::move(locking);
    if (!store) {
        co_return;
    }
    const QList<Clip> conflicted = std::exchange(store->m_snapshot.heldBack, {});
    for (const Clip& record : conflicted) {
        const auto& pending = store->m_snapshot.pending;
        // A newer local change of the same record is already queued and wins.
        if (std::any_of(pending.cbegin(), pending.cend(),
                        [&](const Mutation& change) { return change.id == record.id; })) {
            continue;
        }
        try {
            store->enqueue(record);
            store->replaceRecord(record);
        } catch (const std::exception&) { // cannot be sealed: the record stays as the relay has it
            continue;
        }
    }
    bool written = true;
    try {
        auto write = store->save();
        co_await std::move(write);
    } catch (const std::exception&) { // kept in memory: the pass's own checkpoint writes it next
        written = false;
    }
    if (store && !written) {
        store->publish();
    }
}

// --- Pairing ----------------------------------------------------------------------------------------------

Task<bool> ClipboardStore::connectRelay(Pairing pairing, bool create)
{
    if (!m_storageReady) {
        setError(QStringLiteral("Encrypted storage is unavailable. Restart Quorvel before making changes."));
        co_return false;
    }
    try {
        pairing.validate();
        if (m_pairing && !sameRelayRoom(*m_pairing, pairing)) {
            throw AppError::message(
                QStringLiteral("This device is already paired. Use the same code on your other devices."));
        }
    } catch (const std::exception& failure) {
        setError(errorSentence(failure));
        co_return false;
    }
    std::exception_ptr failure;
    try {
        auto join = joinRelay(pairing, create);
        co_await std::move(join);
        co_await storePairing(pairing);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (failure) {
        setError(errorSentence(failure));
        co_return false;
    }
    setLastSyncError(std::nullopt);
    setStatus(QStringLiteral("Connected · downloading history"));
    startSync();
    co_return true;
}

Task<void> ClipboardStore::joinRelay(Pairing pairing, bool create)
{
    if (create || pairing.usesSupabase()) {
        auto request =
            relay(QStringLiteral("/v1/room"), QByteArrayLiteral("{}"), pairing, maxWriteAnswerBytes);
        co_await std::move(request);
    } else {
        auto request = relay(QStringLiteral("/v1/events?after=0"), std::nullopt, pairing, maxEventPageBytes);
        co_await std::move(request);
    }
}

Task<void> ClipboardStore::storePairing(Pairing pairing)
{
    co_await writeSecret(QStringLiteral("pairing"), pairing.code());
    auto locking = m_writeLock.lock();
    const AsyncMutex::Guard guard = co_await std::move(locking);
    setPairing(pairing);
    if (m_snapshot.cursor == 0 && m_snapshot.pending.isEmpty()) {
        for (const Clip& record : m_snapshot.clips) {
            enqueue(record);
        }
    }
    co_await save();
}

} // namespace quorvel
