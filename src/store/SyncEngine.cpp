// The sync pass (check-in, push, pull, status words), pairing with a relay and push registration.

#include "store/SyncEngine.h"

#include "store/Library.h"
#include "store/LibraryTransaction.h"

#include "records/CountedText.h"
#include "records/Json.h"
#include "runtime/AppError.h"
#include "runtime/Cancellation.h"
#include "runtime/Detached.h"
#include "runtime/Network.h"
#include "runtime/RuntimeLog.h"
#include "runtime/Spawn.h"
#include "store/StatusWords.h"
#include "store/StoreLog.h"
#include "store/SyncCodec.h"

#include <QElapsedTimer>
#include <QJsonObject>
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
    } catch (const TransportError& error) {
        return error.isCancellation() ? PushFailure::Cancelled : PushFailure::Other;
    } catch (const AppError& error) {
        if (error.isConflict()) {
            return PushFailure::Conflict;
        }
        return error.isCapacity() ? PushFailure::Capacity : PushFailure::Other;
    } catch (...) { // every other failure leaves the change queued and ends the push phase
        return PushFailure::Other;
    }
}

// A pass the program cancelled itself (its task, or a request of it aborted on purpose) ends without words.
bool isCancellation(std::exception_ptr failure)
{
    return isCancellationError(std::move(failure));
}

// The failure of a step of the push, which ends the push phase; a cancellation ends the pass instead.
Task<std::exception_ptr> failureOf(Task<void> step)
{
    try {
        co_await std::move(step);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

bool sameRelayRoom(const Pairing& a, const Pairing& b)
{
    return a.endpoint == b.endpoint && a.token == b.token && a.key == b.key;
}

// Runs a sync pass started by an edit or by pairing, whose result nobody reads.
Task<void> syncIgnoringResult(QPointer<SyncEngine> engine)
{
    if (engine) {
        co_await engine->sync(false);
    }
}

} // namespace

SyncEngine::SyncEngine(Library& library, RelayTransport transport, QObject* parent)
    : QObject(parent), m_library(library), m_transport(std::move(transport))
{
}

const Snapshot& SyncEngine::library() const
{
    return m_library.snapshot();
}

SyncEngine::~SyncEngine()
{
    m_closing = true;
}

void SyncEngine::start()
{
    m_passes.spawn(syncIgnoringResult(QPointer<SyncEngine>(this)));
}

void SyncEngine::setBusy(bool busy)
{
    if (m_busy != busy) {
        m_busy = busy;
        emit busyChanged();
    }
}

Task<QByteArray> SyncEngine::relay(QString path, std::optional<QByteArray> body, Pairing config, qint64 limit)
{
    QByteArray answer;
    if (m_transport) {
        const RelayTransport transport = m_transport;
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

Task<bool> SyncEngine::sync(bool wait)
{
    if (!m_library.ready() || !m_library.pairing() || m_library.paused() || m_library.held()) {
        co_return false;
    }
    if (m_busy) {
        // The running pass may have sent the outbox already: a change queued meanwhile goes out with a pass
        // of its own right after it.
        m_passAgain = true;
        co_return false;
    }
    setBusy(true);
    m_passAgain = false;
    // However the pass ends, even by an error nobody expected, the next one must be able to start, and an
    // edit refused by a conflict goes back into the outbox.
    const auto endPass = qScopeGuard([engine = QPointer<SyncEngine>(this)] {
        if (engine && !engine->m_closing) {
            if (!engine->library().heldBack.isEmpty()) {
                engine->m_passes.spawn(requeueConflicted(engine));
            }
            engine->setBusy(false);
            if (std::exchange(engine->m_passAgain, false)) {
                engine->m_passes.spawn(syncIgnoringResult(engine));
            }
        }
    });
    bool result = false;
    try {
        auto pass = runPass(*m_library.pairing(), wait);
        result = co_await std::move(pass);
    } catch (const std::exception&) {
        // A cancelled pass ends quietly: no words, nothing further written.
        if (!isCancellationError(std::current_exception())) {
            throw;
        }
        result = false;
    }
    co_return result;
}

Task<bool> SyncEngine::runPass(Pairing config, bool wait)
{
    QElapsedTimer timer;
    timer.start();
    m_passCounts = {};
    std::exception_ptr passError;
    try {
        auto checkIn = m_library.queueCheckIn();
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
    auto requeue = requeueConflicted(QPointer<SyncEngine>(this));
    co_await std::move(requeue);
    if (!pullError) {
        try {
            auto recording =
                recordRelayChange([](LibraryTransaction& library) { library.setLastSynced(currentTime()); });
            co_await std::move(recording);
        } catch (const std::exception&) {
            pullError = std::current_exception();
        }
    }
    qCDebug(syncLog).noquote() << QStringLiteral("Sync pass: %1 pulled, %2 pushed, %3 ms%4")
                                      .arg(countedNoun(m_passCounts.pulled, QStringLiteral("event")),
                                           countedNoun(m_passCounts.pushed, QStringLiteral("change")),
                                           QString::number(timer.elapsed()),
                                           passError || pullError ? QStringLiteral(", failed") : QString());
    co_return finishPass(passError, pullError);
}

bool SyncEngine::finishPass(std::exception_ptr passError, std::exception_ptr pullError)
{
    if (pullError) {
        if (isCancellation(pullError)) {
            std::rethrow_exception(pullError);
        }
        m_library.setStatus(StatusWords::offline);
        if (!isCancelled()) {
            // The push's failure is the one shown; the download's, when both failed, is told beside it.
            const ErrorReport shown = describeError(passError ? passError : pullError);
            QString cause = shown.cause;
            if (passError) {
                const ErrorReport download = describeError(pullError);
                cause += QStringLiteral("; downloading the relay's changes failed too: %1 (%2)")
                             .arg(download.sentence, download.cause);
            }
            m_library.setLastSyncError(shown.sentence, cause);
        }
        return false;
    }
    emit pulled();
    if (passError) {
        if (!isCancelled()) {
            const ErrorReport shown = describeError(passError);
            m_library.setLastSyncError(shown.sentence, shown.cause);
        }
        m_library.setStatus(StatusWords::notSent);
    } else {
        m_library.setLastSyncError(std::nullopt);
        m_library.setStatus(library().pending.isEmpty() ? StatusWords::synced : StatusWords::queued);
    }
    return true;
}

// --- Push -------------------------------------------------------------------------------------------------

QSet<QString> SyncEngine::queuedChanges() const
{
    QSet<QString> queued;
    for (const Mutation& change : library().pending) {
        queued.insert(change.mutation);
    }
    return queued;
}

const Mutation* SyncEngine::nextChange(const QSet<QString>& due) const
{
    const Mutation* first = nullptr;
    for (const Mutation& change : library().pending) {
        if (!due.contains(change.mutation)) {
            continue;
        }
        const bool deletion = std::any_of(library().clips.cbegin(), library().clips.cend(),
                                          [&](const Clip& r) { return r.id == change.id && r.deleted; });
        if (deletion) {
            return &change;
        }
        first = first ? first : &change;
    }
    return first;
}

Task<std::exception_ptr> SyncEngine::pushChanges(Pairing config)
{
    int reclaims = 0;
    std::exception_ptr passError;
    // The changes queued when the push began. Those queued meanwhile go out with the next pass (which the
    // change that queued them asked for): with captures arriving faster than the relay takes them, a push
    // that chased the outbox would never reach the pull.
    std::optional<QSet<QString>> due;
    for (;;) {
        // Read in a turn of the library: a change whose checkpoint is still being written may yet be put
        // back, and must not go out before it is on disk.
        auto taking = m_library.takeTurn();
        std::optional<Library::Turn> turn(co_await std::move(taking));
        if (!due) {
            due = queuedChanges();
        }
        const Mutation* next = nextChange(*due);
        if (!next) {
            break;
        }
        const Mutation change = *next;
        turn.reset();
        std::optional<Clip> inFlight;
        std::optional<qint64> seq;
        std::exception_ptr failure;
        try {
            auto job = detached(Priority::Utility,
                                [change, key = config.key] { return SyncCodec::prepareChange(change, key); });
            PreparedChange prepared = co_await std::move(job);
            inFlight = prepared.record;
            checkCancellation();
            auto push = relay(recordsPath, prepared.body, config, maxWriteAnswerBytes);
            const QByteArray answer = co_await std::move(push);
            seq = SyncCodec::decodeSequence(answer);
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
            auto reclaim = failureOf(reclaimOldest(config, {}));
            if (auto reclaimFailure = co_await std::move(reclaim)) {
                co_return reclaimFailure;
            }
            ++reclaims;
            continue;
        }
        if (kind == PushFailure::Unreadable) {
            passError = passError ? passError : failure;
        }
        // What went out is gone from the outbox: kept in memory even when its checkpoint fails.
        auto settling = failureOf(recordRelayChange([&](LibraryTransaction& library) {
            switch (kind) {
            case PushFailure::None:
                settlePushed(library, change, *inFlight, seq);
                ++m_passCounts.pushed;
                break;
            case PushFailure::Conflict:
                setAsideConflicted(library, change, *inFlight);
                break;
            default:
                // It can never be sent. Kept queued it would come first in every pass and hold back every
                // later change, and signing out would be refused for good, with nothing that tells which
                // item to edit. The item itself stays in the library; the pass reports what was set aside.
                library.removeQueued(change.mutation);
                break;
            }
        }));
        if (auto checkpointFailure = co_await std::move(settling)) {
            co_return checkpointFailure;
        }
    }
    co_return passError;
}

void SyncEngine::settlePushed(LibraryTransaction& changing, const Mutation& change, const Clip& record,
                              std::optional<qint64> seq)
{
    changing.removeQueued(change.mutation);
    const auto known = library().revisions.constFind(change.id);
    const bool overtaken = seq && known != library().revisions.cend() && *seq < *known;
    if (!overtaken) {
        changing.setRevision(change.id, seq);
        return;
    }
    // The relay recognised a change it had applied earlier, whose answer was lost, and answered that old
    // sequence; meanwhile a newer write of the record arrived and this device kept its queued change over
    // it. Left so, this device would keep its edit and every other one the newer write. The change goes out
    // again as a new write, unless a newer local change of the record is already queued.
    const auto& pending = library().pending;
    if (std::none_of(pending.cbegin(), pending.cend(),
                     [&](const Mutation& queued) { return queued.id == change.id; })) {
        changing.enqueue(record);
    }
}

void SyncEngine::setAsideConflicted(LibraryTransaction& changing, const Mutation& change, const Clip& record)
{
    // The relay's history is read again from the start; the local edit goes back in after that re-read,
    // unless a newer edit of the record was queued while this one was out: that one supersedes it.
    changing.removeQueued(change.mutation);
    changing.setCursor(0);
    const auto& pending = library().pending;
    if (std::none_of(pending.cbegin(), pending.cend(),
                     [&](const Mutation& queued) { return queued.id == record.id; })) {
        changing.holdBack(record);
    }
}

Task<void> SyncEngine::recordRelayChange(std::function<void(LibraryTransaction&)> changes)
{
    auto taking = m_library.takeTurn();
    const Library::Turn turn = co_await std::move(taking);
    auto writing = m_library.write(turn, std::move(changes), {.onFailure = OnWriteFailure::Keep});
    co_await std::move(writing);
}

Task<void> SyncEngine::requeueConflicted(QPointer<SyncEngine> engine)
{
    if (!engine || engine->library().heldBack.isEmpty()) {
        co_return;
    }
    Library& library = engine->m_library; // lives as long as the engine, which is checked after the wait
    auto taking = library.takeTurn();
    const Library::Turn turn = co_await std::move(taking);
    if (!engine) {
        co_return;
    }
    // Kept in memory, and shown, when its checkpoint fails: the pass's own checkpoint writes it next.
    try {
        auto writing = library.write(
            turn,
            [&library](LibraryTransaction& changing) {
                const QList<Clip> conflicted = changing.takeHeldBack();
                for (const Clip& record : conflicted) {
                    const auto& pending = library.snapshot().pending;
                    // A newer local change of the same record is already queued and wins.
                    if (std::none_of(pending.cbegin(), pending.cend(),
                                     [&](const Mutation& change) { return change.id == record.id; })) {
                        changing.enqueue(record);
                        changing.replace(record);
                    }
                }
            },
            {.onFailure = OnWriteFailure::KeepShown});
        co_await std::move(writing);
    } catch (const std::exception&) { // the pass's own checkpoint writes it next
    }
}

// --- Pairing ----------------------------------------------------------------------------------------------

Task<bool> SyncEngine::connectRelay(Pairing pairing, bool create)
{
    if (!m_library.ready()) {
        m_library.setError(
            QStringLiteral("Encrypted storage is unavailable. Restart Quorvel before making changes."));
        co_return false;
    }
    try {
        pairing.validate();
        if (m_library.pairing() && !sameRelayRoom(*m_library.pairing(), pairing)) {
            throw AppError::message(
                QStringLiteral("This device is already paired. Use the same code on your other devices."));
        }
    } catch (const std::exception&) {
        m_library.showFailure(syncLog, "Checking the pairing", std::current_exception());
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
        m_library.showFailure(syncLog, "Joining the relay", failure);
        co_return false;
    }
    m_library.setLastSyncError(std::nullopt);
    m_library.setStatus(StatusWords::connected);
    start();
    co_return true;
}

Task<void> SyncEngine::joinRelay(Pairing pairing, bool create)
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

Task<void> SyncEngine::storePairing(Pairing pairing)
{
    co_await m_library.writeSecret(QStringLiteral("pairing"), pairing.code());
    auto taking = m_library.takeTurn();
    const Library::Turn turn = co_await std::move(taking);
    m_library.setPairing(pairing);
    // The relay copies of the whole library are queued as one change, so that its write seals them off the
    // main thread. A failed write leaves them queued (sealed at the change's end), for the next write.
    auto writing = m_library.write(turn,
                                   [this](LibraryTransaction& changing) {
                                       if (library().cursor == 0 && library().pending.isEmpty()) {
                                           for (const Clip& record : library().clips) {
                                               changing.enqueue(record);
                                           }
                                       }
                                   },
                                   {.onFailure = OnWriteFailure::Keep, .writeUnchanged = true});
    co_await std::move(writing);
}

// --- Push registration ------------------------------------------------------------------------------------

Task<void> SyncEngine::registerPush(QString token, QString platform)
{
    if (!m_library.pairing()) {
        co_return;
    }
    const QJsonObject device{{QStringLiteral("id"), m_library.deviceID()},
                             {QStringLiteral("platform"), platform},
                             {QStringLiteral("token"), token}};
    try {
        auto request = relay(QStringLiteral("/v1/devices"), encodeJson(device), *m_library.pairing(),
                             maxWriteAnswerBytes);
        co_await std::move(request);  // the answer's body carries nothing the store needs
    } catch (const std::exception&) { // every failure gets the one sentence that sends the user back
        m_library.setError(QStringLiteral("Background sync registration failed. Open the app to retry."));
    }
}

} // namespace quorvel
