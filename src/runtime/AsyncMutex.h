#pragma once

#include "runtime/Task.h"

#include <memory>
#include <optional>

namespace quorvel {

// A mutex for tasks on the main thread: lock() suspends instead of blocking, and waiters get the lock in
// the order they asked for it. For "one operation at a time" guards and for serialising writes that
// span co_awaits. Main thread only.
class AsyncMutex {
public:
    struct State;

    // Holds the lock until it is destroyed or unlock() is called; then the next waiter gets it.
    class Guard {
    public:
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }

        void unlock();

    private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    AsyncMutex();
    ~AsyncMutex();
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits for the lock. A waiter cancelled before its turn leaves the queue with CancellationError.
    // The Task does not refer to the mutex, so a mutex that dies first leaves it valid.
    Task<Guard> lock();
    // The lock when it is free right now (and nobody waits), else nothing.
    std::optional<Guard> tryLock();
    bool isLocked() const;

private:
    static Task<Guard> acquire(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace quorvel
