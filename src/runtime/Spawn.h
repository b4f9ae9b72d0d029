#pragma once

#include "runtime/Cancellation.h"
#include "runtime/Task.h"

#include <exception>
#include <memory>
#include <type_traits>

namespace quorvel {

namespace detail {
struct SpawnState;
struct TaskRoot;
} // namespace detail

// A cheap, copyable handle on a spawned task. Dropping every handle neither cancels nor destroys the task.
// Except cancel(), which is thread-safe, use it on the main thread.
// An error that escapes the task is logged (category "quorvel.runtime") once the task and every handle are
// gone, unless someone read it through error().
class TaskHandle {
public:
    // Cancels the task's token: the task and every Task it awaits see isCancelled() from now on.
    void cancel() const;
    bool isCancelled() const noexcept;
    bool isDone() const noexcept;
    // The exception that escaped the task's body (kept, never rethrown); empty while running or on success.
    // Reading it counts as handling it: it is then not logged.
    std::exception_ptr error() const;
    // The task's own token, e.g. to cancel it from another thread.
    const CancellationToken& token() const noexcept;

    // Waits until the task has ended (on a later turn than its end). Neither rethrows the task's exception
    // nor ends early when the waiter is cancelled.
    Task<void> wait() const;

    // The task's outermost frame, for owners that abandon it (TaskScope, waits on child tasks).
    const std::shared_ptr<detail::TaskRoot>& root() const noexcept;

private:
    friend TaskHandle spawn(Task<void> task);
    explicit TaskHandle(std::shared_ptr<detail::SpawnState> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::SpawnState> m_state;
};

// Starts a fire-and-forget task with a fresh cancellation token. Its body runs on the next turn of the main
// event loop (spawn itself runs nothing, so the handle exists first); its frame frees itself when the body
// ends. An exception escaping the body is caught and kept in the handle's error(). Call on the main thread,
// under a QCoreApplication. For a task whose value is wanted later, see SharedTask.
// Bare spawn() is for objects that live as long as the process; objects that die start their tasks
// through their TaskScope.
TaskHandle spawn(Task<void> task);

// Awaits `task` and drops its value: for a task whose outcome shows elsewhere (published state, an error
// field).
template <typename T> Task<void> discardValue(Task<T> task)
{
    co_await std::move(task);
}

// spawn() for a task whose value nobody reads.
template <typename T>
requires(!std::is_void_v<T>) TaskHandle spawn(Task<T> task)
{
    return spawn(discardValue(std::move(task)));
}

} // namespace quorvel
