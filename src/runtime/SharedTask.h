#pragma once

#include "runtime/Completion.h"
#include "runtime/Outcome.h"
#include "runtime/Spawn.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"

#include <memory>
#include <optional>

namespace quorvel {

// One in-flight task shared by any number of awaiters (single flight). It is spawned when the SharedTask is
// made (its body runs on the next turn of the event loop, under a token of its own), whether or not anyone
// waits. Each wait() resumes with a copy of the value (T must be copyable) or with the task's exception.
// A cancelled awaiter leaves its wait() at once with CancellationError without touching the shared work;
// only cancel() cancels that. Copies share the same task. Use on the main thread.
// Made with an owner (a TaskScope), the work is the owner's: it runs on whoever waits or stops waiting, and
// goes with the owner; every awaiter of work that the owner abandoned leaves with CancellationError.
template <typename T> class SharedTask {
public:
    explicit SharedTask(Task<T> task) : m_state(std::make_shared<State>())
    {
        m_state->handle = spawn(produce(std::move(task), m_state));
    }
    SharedTask(Task<T> task, TaskScope& owner) : m_state(std::make_shared<State>())
    {
        m_state->handle = owner.spawn(produce(std::move(task), m_state));
    }

    Task<T> wait() const { return waitFor(m_state); }
    bool isDone() const noexcept { return m_state->completion->isDone(); }
    // Cancels the shared work itself: every awaiter then sees how it ended (usually CancellationError).
    void cancel() const { m_state->handle->cancel(); }

private:
    struct State {
        detail::Outcome<T> outcome;
        std::shared_ptr<detail::Completion> completion = std::make_shared<detail::Completion>();
        std::optional<TaskHandle> handle;
    };

    // Ends the wait of every awaiter when the producing frame is destroyed before it finished.
    struct AbandonedUnlessDone {
        std::shared_ptr<State> state;
        ~AbandonedUnlessDone()
        {
            if (!state->completion->isDone()) {
                state->outcome.setError(std::make_exception_ptr(CancellationError()));
                state->completion->complete();
            }
        }
    };

    static Task<void> produce(Task<T> task, std::shared_ptr<State> state)
    {
        const AbandonedUnlessDone abandoned{state};
        state->outcome = co_await detail::settle(std::move(task));
        state->completion->complete();
    }

    static Task<T> waitFor(std::shared_ptr<State> state)
    {
        co_await detail::Completion::wait(state->completion, true);
        co_return state->outcome.copy();
    }

    std::shared_ptr<State> m_state;
};

} // namespace quorvel
