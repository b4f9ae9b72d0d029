/*
 * Implements the task mutex as a shared State that the mutex, its guards and pending lock tasks
 * hold jointly, so none depends on the others' lifetime. A LockAwaiter takes a free lock without
 * suspending; otherwise it queues a Waiter. Releasing a Guard passes ownership to the front of
 * that queue, and `locked` turns false only when nobody waits.
 */
#include "runtime/AsyncMutex.h"

#include "runtime/Suspension.h"

#include <algorithm>
#include <deque>

namespace quorvel {

namespace {

struct Waiter {
    std::shared_ptr<detail::Suspension> suspension;
    bool granted = false;
};

} // namespace

struct AsyncMutex::State {
    bool locked = false;
    std::deque<std::shared_ptr<Waiter>> waiters;

    // Hands the lock straight to the first waiter (so nobody can barge in), or frees it.
    void release()
    {
        if (waiters.empty()) {
            locked = false;
            return;
        }
        std::shared_ptr<Waiter> next = waiters.front();
        waiters.pop_front();
        // `locked` stays true across the hand-over, so a tryLock() or a new lock() made before the
        // waiter resumes still finds the lock taken.
        next->granted = true;
        detail::Suspension::resumeLater(next->suspension);
    }
};

namespace {

class LockAwaiter {
public:
    explicit LockAwaiter(std::shared_ptr<AsyncMutex::State> state) : m_state(std::move(state)) {}
    LockAwaiter(const LockAwaiter&) = delete;
    LockAwaiter& operator=(const LockAwaiter&) = delete;
    ~LockAwaiter()
    {
        m_registration.reset();
        if (!m_waiter) {
            return;
        }
        // Disarmed first, so that a wake-up already scheduled cannot resume a destroyed coroutine.
        m_waiter->suspension->disarm();
        if (m_waiter->granted && !m_taken) {
            m_state->release(); // the lock came while the waiting task was being destroyed: pass it on
        } else if (!m_waiter->granted) {
            std::erase(m_state->waiters, m_waiter);
        }
    }

    bool await_ready()
    {
        if (m_state->locked) {
            return false;
        }
        m_state->locked = true;
        m_taken = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_waiter = std::make_shared<Waiter>();
        m_waiter->suspension = detail::Suspension::create(handle);
        m_state->waiters.push_back(m_waiter);
        m_registration = detail::wakeOnCancel(m_waiter->suspension);
    }
    void await_resume()
    {
        m_registration.reset();
        if (m_taken) {
            return;
        }
        // A grant wins over a cancellation that arrives before the task resumes: the lock is
        // already this waiter's.
        if (m_waiter->granted) {
            m_taken = true;
            return;
        }
        std::erase(m_state->waiters, m_waiter);
        // Without a waiter the destructor has nothing left to undo.
        m_waiter.reset();
        throw CancellationError();
    }

private:
    std::shared_ptr<AsyncMutex::State> m_state;
    std::shared_ptr<Waiter> m_waiter;
    bool m_taken = false;
    CancellationRegistration m_registration;
};

} // namespace

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept
{
    if (this != &other) {
        unlock();
        m_state = std::move(other.m_state);
    }
    return *this;
}

void AsyncMutex::Guard::unlock()
{
    // Emptying m_state first makes a second unlock(), or the destructor after one, do nothing.
    if (auto state = std::exchange(m_state, nullptr)) {
        state->release();
    }
}

AsyncMutex::AsyncMutex() : m_state(std::make_shared<State>()) {}

AsyncMutex::~AsyncMutex() = default;

Task<AsyncMutex::Guard> AsyncMutex::lock()
{
    return acquire(m_state);
}

Task<AsyncMutex::Guard> AsyncMutex::acquire(std::shared_ptr<State> state)
{
    co_await LockAwaiter(state);
    // The awaiter is gone by now without releasing, because m_taken was set; the Guard takes over
    // that duty.
    co_return Guard(state);
}

std::optional<AsyncMutex::Guard> AsyncMutex::tryLock()
{
    if (m_state->locked) {
        return std::nullopt;
    }
    m_state->locked = true;
    return Guard(m_state);
}

bool AsyncMutex::isLocked() const
{
    return m_state->locked;
}

} // namespace quorvel
