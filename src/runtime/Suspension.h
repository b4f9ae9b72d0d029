#pragma once

#include "runtime/Cancellation.h"

#include <coroutine>
#include <functional>
#include <memory>
#include <utility>

namespace quorvel::detail {

// Runs fn on the main thread on a later turn of its event loop. Callable from any thread. Needs a
// QCoreApplication; once it is gone, or posting is closed, the call is dropped (so coroutines still suspended
// then are never resumed and their frames are left as they are).
void postToMain(std::function<void()> fn);

// Closes posting to the main thread: every later postToMain() is dropped. For the last moments of a main(),
// just before its application object goes (DetachedJobsDrain does it): a job of an executor that outlived
// its awaiter may still end on its own thread then, and must not reach into an application being torn down.
// Returns once no post is in flight. Callable from any thread.
void closeMainPosting();
// Opens it again (a main() that makes another application object).
void openMainPosting();

// The outermost frame of one spawned task. Whoever owns the task (a TaskScope, a task waiting on its
// children) may abandon it: a suspended frame is destroyed at once, a running one as soon as it next
// suspends, so that nothing of it runs again. Main thread only.
struct TaskRoot {
    std::coroutine_handle<> frame; // empty once the task has ended or its frame was destroyed
    bool running = false;
    bool abandoned = false;

    bool hasEnded() const noexcept { return !frame; }
    void abandon();
    void destroyFrame() noexcept
    {
        if (frame) {
            std::exchange(frame, {}).destroy();
        }
    }
};

// The root of the task running now on the main thread; empty outside spawned tasks.
const std::shared_ptr<TaskRoot>& currentTaskRoot();

// Marks `root` as running and current while it lives; on leaving, destroys its frame if it was abandoned
// meanwhile (the task has just suspended, or ended).
class RunningRootScope {
public:
    explicit RunningRootScope(std::shared_ptr<TaskRoot> root);
    ~RunningRootScope();
    RunningRootScope(const RunningRootScope&) = delete;
    RunningRootScope& operator=(const RunningRootScope&) = delete;

private:
    std::shared_ptr<TaskRoot> m_root;
    std::shared_ptr<TaskRoot> m_previous;
    bool m_wasRunning;
};

// A coroutine suspended at one of our awaitables, with the cancellation token and the task root that were
// current when it suspended. It is resumed at most once, on the main thread, with that token current
// again. The awaitable disarms it when it is destroyed, so a resumption still in flight then does nothing.
class Suspension {
public:
    static std::shared_ptr<Suspension> create(std::coroutine_handle<> handle)
    {
        return std::make_shared<Suspension>(handle);
    }
    explicit Suspension(std::coroutine_handle<> handle)
        : m_handle(handle), m_token(currentCancellationToken()), m_root(currentTaskRoot())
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
    const std::shared_ptr<TaskRoot> m_root;
    bool m_armed = true;
};

// A cancellation callback that wakes `suspension` (for waits that end early on cancel).
inline CancellationRegistration wakeOnCancel(const std::shared_ptr<Suspension>& suspension)
{
    return suspension->token().onCancel([suspension] { Suspension::resumeLater(suspension); });
}

} // namespace quorvel::detail
