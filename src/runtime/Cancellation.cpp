/*
 * Keeps the cancellation flag and callbacks that copies of a token share, plus a per-thread slot
 * naming the running task's token. The state's mutex orders cancel(), onCancel() and reset()
 * against each other. CurrentTokenScope swaps the slot around a resume, and checkCancellation()
 * reads it.
 */
#include "runtime/Cancellation.h"

#include <atomic>
#include <map>
#include <mutex>

namespace quorvel {

namespace detail {

struct CancellationState {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    quint64 nextId = 1;
    std::map<quint64, std::function<void()>> callbacks;
};

} // namespace detail

namespace {

CancellationToken& currentTokenSlot()
{
    thread_local CancellationToken token;
    return token;
}

} // namespace

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : m_state(std::move(other.m_state)), m_id(other.m_id)
{
    other.m_id = 0;
}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept
{
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = other.m_id;
        other.m_id = 0;
    }
    return *this;
}

void CancellationRegistration::reset()
{
    if (m_state) {
        // cancel() holds this mutex while callbacks run, so reset() from another thread waits for
        // a running one. The inner block unlocks before m_state is dropped, which may destroy the
        // mutex.
        std::lock_guard lock(m_state->mutex);
        m_state->callbacks.erase(m_id);
    }
    m_state.reset();
    m_id = 0;
}

CancellationToken::CancellationToken() : m_state(std::make_shared<detail::CancellationState>()) {}

void CancellationToken::cancel() const
{
    std::lock_guard lock(m_state->mutex);
    // Set under the lock, so a racing onCancel() either is in the map before the loop or sees the
    // flag and runs its callback itself.
    if (m_state->cancelled.exchange(true)) {
        return;
    }
    // Callbacks stay registered (their registrations erase them) but each runs once: the flag is set now.
    for (auto& [id, callback] : m_state->callbacks) {
        callback();
    }
}

bool CancellationToken::isCancelled() const noexcept
{
    return m_state->cancelled.load();
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->cancelled.load()) {
        callback();
        return {};
    }
    const quint64 id = m_state->nextId++;
    m_state->callbacks.emplace(id, std::move(callback));
    return CancellationRegistration(m_state, id);
}

const CancellationToken& currentCancellationToken()
{
    return currentTokenSlot();
}

bool isCancelled()
{
    return currentTokenSlot().isCancelled();
}

void checkCancellation()
{
    if (isCancelled()) {
        throw CancellationError();
    }
}

namespace detail {

CurrentTokenScope::CurrentTokenScope(const CancellationToken& token) : m_previous(currentTokenSlot())
{
    currentTokenSlot() = token;
}

CurrentTokenScope::~CurrentTokenScope()
{
    // Scopes must end in reverse order of creation, or an outer token would be restored too early.
    currentTokenSlot() = m_previous;
}

} // namespace detail

} // namespace quorvel
