#pragma once

#include "runtime/Cancellation.h"
#include "runtime/Task.h"

#include <exception>
#include <memory>

namespace quorvel {

namespace detail {
struct SpawnState;
}

// A cheap, copyable handle on a spawned task. Dropping every handle neither cancels nor destroys the task.
// Except cancel(), which is thread-safe, use it on the main thread.
class TaskHandle {
public:
    // Cancels the task's token: the task and every Task it awaits see isCancelled() from now on.
    void cancel() const;
    bool isCancelled() const noexcept;
    bool isDone() const noexcept;
    // The exception that escaped the task's body (kept, never rethrown); empty while running or on success.
    std::exception_ptr error() const;
    // The task's own token, e.g. to cancel it from another thread.
    const CancellationToken& token() const noexcept;

    // Waits until the task has ended (on a later turn than its end). Neither rethrows the task's exception
    // nor ends early when the waiter is cancelled.
    Task<void> wait() const;

private:
    friend TaskHandle spawn(Task<void> task);
    explicit TaskHandle(std::shared_ptr<detail::SpawnState> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::SpawnState> m_state;
};

// Starts a fire-and-forget task with a fresh cancellation token. Its body runs on the next turn of the main
// event loop (spawn itself runs nothing, so the handle exists first); its frame frees itself when the body
// ends. An exception escaping the body is caught and kept in the handle's error(). Call on the main thread,
// under a QCoreApplication. For a task whose value is wanted later, see SharedTask.
TaskHandle spawn(Task<void> task);

} // namespace quorvel
