/*
 * Serves secret reads and writes from a map, at once or when the test releases them. Each call
 * becomes a closure that works on the map and leaves its answer or failure in a shared slot;
 * serve() runs it now or queues it behind a locked gate, and the waiting coroutine empties the
 * slot once the gate opens. Failure codes are looked at when the closure runs, so changing them
 * affects calls already held.
 */
#include "platform/MemorySecretStore.h"

#include "runtime/AsyncMutex.h"
#include "runtime/Outcome.h"

#include <deque>
#include <functional>

namespace quorvel {

struct MemorySecretStore::State {
    // One held call: its gate stays locked until the test releases it; `apply` is what the service does
    // then, whether or not the caller still waits.
    struct HeldCall {
        QString description;
        std::function<void()> apply;
        std::optional<AsyncMutex::Guard> closed;
    };

    QHash<QString, QString> values;
    QHash<QString, int> writesApplied;
    std::optional<int> readFailure;
    std::optional<int> writeFailure;
    std::optional<int> failureAfterStoring;

    bool holdReads = false;
    bool holdWrites = false;
    std::deque<HeldCall> held;

    void releaseOldest()
    {
        // Moved out so that the guard lives until the end of this function: apply() fills in the
        // answer first, and only then does the gate open for the waiting caller.
        HeldCall call = std::move(held.front());
        held.pop_front();
        call.apply();
    }
};

namespace {

using State = MemorySecretStore::State;

// Waits until the test releases the call; the AsyncMutex is only a one-time gate here.
Task<void> waitForRelease(std::shared_ptr<State> state, QString description, std::function<void()> apply)
{
    auto gate = std::make_shared<AsyncMutex>();
    // A new mutex is free, so tryLock() gets the guard at once and the queue keeps it; the lock()
    // below then waits until that guard is destroyed.
    state->held.push_back(State::HeldCall{std::move(description), std::move(apply), gate->tryLock()});
    auto turn = gate->lock();
    co_await std::move(turn);
}

std::optional<QString> readMap(const State& state, const QString& account)
{
    if (state.readFailure) {
        throw SecretStoreError(*state.readFailure);
    }
    const auto found = state.values.constFind(account);
    return found == state.values.cend() ? std::nullopt : std::optional<QString>(*found);
}

// Applies a write to the map and returns its failure, if any.
std::exception_ptr writeMap(State& state, const QString& account, const QString& value)
{
    if (state.writeFailure) {
        // Returned rather than thrown, because a held write runs inside releaseOne() or release(),
        // where a throw would reach the test instead of the caller. The map and the write count
        // stay untouched.
        return std::make_exception_ptr(SecretStoreError(*state.writeFailure));
    }
    state.values.insert(account, value);
    // Counted before the next check: with failureAfterStoring set to 5, the value is stored and
    // the count goes up by 1, yet the caller gets a SecretStoreError with code 5.
    ++state.writesApplied[account];
    if (state.failureAfterStoring) {
        return std::make_exception_ptr(SecretStoreError(*state.failureAfterStoring));
    }
    return nullptr;
}

// Runs one call on the map now, or, while such calls are held, when the test releases it.
Task<void> serve(std::shared_ptr<State> state, bool held, QString description,
                 std::function<void(State&)> call)
{
    if (!held) {
        call(*state);
        co_return;
    }
    // The held call refers to the state weakly: a store that goes first leaves nothing behind.
    auto apply = [weak = std::weak_ptr<State>(state), call = std::move(call)] {
        // A strong reference would form a cycle, since this closure sits in the state's own queue.
        if (const auto alive = weak.lock()) {
            call(*alive);
        }
    };
    co_await waitForRelease(std::move(state), std::move(description), std::move(apply));
}

Task<std::optional<QString>> readValue(std::shared_ptr<State> state, QString account)
{
    // Shared with the closure, which may still run after the caller stopped waiting and this
    // coroutine is gone.
    auto answer = std::make_shared<detail::Outcome<std::optional<QString>>>();
    auto read = [answer, account](State& map) {
        detail::captureOutcome(*answer, [&] { return readMap(map, account); });
    };
    // Read before the call below, because arguments are evaluated in no fixed order and state
    // could already have been moved from.
    const bool held = state->holdReads;
    co_await serve(std::move(state), held, QStringLiteral("read ") + account, std::move(read));
    co_return answer->take();
}

Task<void> writeValue(std::shared_ptr<State> state, QString account, QString value)
{
    auto failure = std::make_shared<std::exception_ptr>();
    auto write = [failure, account, value](State& map) { *failure = writeMap(map, account, value); };
    const bool held = state->holdWrites;
    co_await serve(std::move(state), held, QStringLiteral("write ") + account, std::move(write));
    if (*failure) {
        std::rethrow_exception(*failure);
    }
}

} // namespace

MemorySecretStore::MemorySecretStore(std::chrono::milliseconds timeout)
    : SecretStore(timeout), m_state(std::make_shared<State>())
{
}

Task<std::optional<QString>> MemorySecretStore::readEntry(QString account)
{
    // The coroutine gets the shared state instead of this object, so it does not depend on the
    // store staying alive.
    return readValue(m_state, std::move(account));
}

Task<void> MemorySecretStore::writeEntry(QString account, QString value)
{
    return writeValue(m_state, std::move(account), std::move(value));
}

void MemorySecretStore::setReadFailure(std::optional<int> code)
{
    m_state->readFailure = code;
}

void MemorySecretStore::setWriteFailure(std::optional<int> code)
{
    m_state->writeFailure = code;
}

void MemorySecretStore::setWriteFailureAfterStoring(std::optional<int> code)
{
    m_state->failureAfterStoring = code;
}

void MemorySecretStore::hold(Calls calls)
{
    // Holding adds up: hold(reads) followed by hold(writes) holds both, and only release() ends
    // it.
    m_state->holdReads = m_state->holdReads || calls != Calls::writes;
    m_state->holdWrites = m_state->holdWrites || calls != Calls::reads;
}

void MemorySecretStore::releaseOne()
{
    if (!m_state->held.empty()) {
        m_state->releaseOldest();
    }
}

void MemorySecretStore::release()
{
    // Cleared before the queue is drained, so a call started meanwhile is served at once instead
    // of joining it.
    m_state->holdReads = false;
    m_state->holdWrites = false;
    while (!m_state->held.empty()) {
        m_state->releaseOldest();
    }
}

QStringList MemorySecretStore::heldCalls() const
{
    QStringList calls;
    for (const State::HeldCall& call : m_state->held) {
        calls.append(call.description);
    }
    return calls;
}

std::optional<QString> MemorySecretStore::stored(const QString& account) const
{
    const auto found = m_state->values.constFind(account);
    return found == m_state->values.cend() ? std::nullopt : std::optional<QString>(*found);
}

void MemorySecretStore::store(const QString& account, const QString& value)
{
    // Bypasses the failure codes and is not counted by writesApplied().
    m_state->values.insert(account, value);
}

int MemorySecretStore::writesApplied(const QString& account) const
{
    // An account without writes gives 0.
    return m_state->writesApplied.value(account);
}

} // namespace quorvel
