#pragma once

#include "runtime/Cancellation.h"

#include <coroutine>
#include <functional>
#include <memory>

namespace quorvel::detail {

// Runs fn on the main thread on a later turn of its event loop. Callable from any thread. Needs a
// QCoreApplication; once it is gone the call is dropped (so coroutines still suspended then are never resumed
// and their frames are left as they are).
void postToMain(std::function<void()> fn);

// A coroutine suspended at one of our awaitables, with the cancellation token that was current when it
// suspended. It is resumed at most once, on the main thread, with that token current again. The awaitable
// disarms it when it is destroyed, so a resumption still in flight then does nothing.
class Suspension {
public:
    static std::shared_ptr<Suspension> create(std::coroutine_handle<> handle)
    {
        return std::make_shared<Suspension>(handle);
    }
    explicit Suspension(std::coroutine_handle<> handle)
        : m_handle(handle), m_token(currentCancellationToken())
    {
    }

    const CancellationToken& token() const noexcept { return m_token; }

    // Any thread: resume on a later turn of the main event loop.
    static void resumeLater(std::shared_ptr<Suspension> self);
    // Main thread: resume now, unless already resumed or disarmed.
    void resumeNow();
    // Main thread.
    void disarm() noexcept { m_armed = false; }

private:
    std::coroutine_handle<> m_handle;
    const CancellationToken m_token;
    bool m_armed = true;
};

// A cancellation callback that wakes `suspension` (for waits that end early on cancel).
inline CancellationRegistration wakeOnCancel(const std::shared_ptr<Suspension>& suspension)
{
    return suspension->token().onCancel([suspension] { Suspension::resumeLater(suspension); });
}

} // namespace quorvel::detail
