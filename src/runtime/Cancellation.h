#pragma once

#include "runtime/UserFacingError.h"

#include <functional>
#include <memory>

namespace quorvel {

// Thrown where a cancelled task notices its cancellation (checkCancellation, a sleep, a shared wait).
class CancellationError : public UserFacingError {
public:
    CancellationError() : UserFacingError(QStringLiteral("The operation was cancelled.")) {}
};

namespace detail {
struct CancellationState;
}

class CancellationToken;

// Keeps a cancellation callback registered; unregisters it on destruction (or reset()). Once reset() has
// returned, the callback is not running and will never run again.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration&& other) noexcept;
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;
    ~CancellationRegistration() { reset(); }

    void reset();

private:
    friend class CancellationToken;
    CancellationRegistration(std::shared_ptr<detail::CancellationState> state, quint64 id)
        : m_state(std::move(state)), m_id(id)
    {
    }
    std::shared_ptr<detail::CancellationState> m_state;
    quint64 m_id = 0;
};

// A shared, thread-safe cancellation flag: copies share one state, so a copy handed to a worker thread sees
// the cancel() made on the main thread. Cancellation is cooperative and cannot be undone.
class CancellationToken {
public:
    CancellationToken(); // a fresh token, not cancelled

    void cancel() const;
    bool isCancelled() const noexcept;

    // Calls `callback` once when the token is cancelled: at once (on this thread) if it already is, otherwise
    // on the thread that calls cancel(). Callbacks run under the token's lock: keep them short (post work
    // elsewhere) and never touch the same token from inside one.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

    bool operator==(const CancellationToken& other) const noexcept { return m_state == other.m_state; }

private:
    std::shared_ptr<detail::CancellationState> m_state;
};

// The token of the task running now on this thread. Outside any task (and on worker threads) it is a token
// that is never cancelled. Copy it to hand it to another thread.
const CancellationToken& currentCancellationToken();

// Whether the task running now has been cancelled.
bool isCancelled();

// Throws CancellationError when the task running now has been cancelled.
void checkCancellation();

namespace detail {

// Makes `token` the current one while it lives; whatever resumes a coroutine wraps the resume in one.
class CurrentTokenScope {
public:
    explicit CurrentTokenScope(const CancellationToken& token);
    ~CurrentTokenScope();
    CurrentTokenScope(const CurrentTokenScope&) = delete;
    CurrentTokenScope& operator=(const CurrentTokenScope&) = delete;

private:
    CancellationToken m_previous;
};

} // namespace detail

} // namespace quorvel
