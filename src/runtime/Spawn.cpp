#include "runtime/Spawn.h"

#include "runtime/Completion.h"

namespace quorvel {

namespace detail {

struct SpawnState {
    CancellationToken token;
    std::exception_ptr error;
    std::shared_ptr<Completion> completion = std::make_shared<Completion>();
};

namespace {

// The outermost frame of a spawned task: started by a posted event, frees itself at the end.
struct RootCoroutine {
    struct promise_type {
        RootCoroutine get_return_object() noexcept
        {
            return {std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() const noexcept { std::terminate(); } // the body catches everything
    };
    std::coroutine_handle<promise_type> handle;
};

RootCoroutine runRoot(Task<void> task, std::shared_ptr<SpawnState> state)
{
    try {
        co_await std::move(task);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->completion->complete();
}

// Owns a root that has not started yet, so that a start event dropped at shutdown frees the frame.
class PendingStart {
public:
    explicit PendingStart(std::coroutine_handle<> handle) : m_handle(handle) {}
    PendingStart(const PendingStart&) = delete;
    PendingStart& operator=(const PendingStart&) = delete;
    ~PendingStart()
    {
        if (m_handle) {
            m_handle.destroy();
        }
    }
    void start(const CancellationToken& token)
    {
        CurrentTokenScope scope(token);
        std::exchange(m_handle, {}).resume();
    }

private:
    std::coroutine_handle<> m_handle;
};

Task<void> waitForEnd(std::shared_ptr<SpawnState> state)
{
    co_await Completion::wait(state->completion, false);
}

} // namespace

} // namespace detail

void TaskHandle::cancel() const
{
    m_state->token.cancel();
}

bool TaskHandle::isCancelled() const noexcept
{
    return m_state->token.isCancelled();
}

bool TaskHandle::isDone() const noexcept
{
    return m_state->completion->isDone();
}

std::exception_ptr TaskHandle::error() const
{
    return m_state->error;
}

const CancellationToken& TaskHandle::token() const noexcept
{
    return m_state->token;
}

Task<void> TaskHandle::wait() const
{
    return detail::waitForEnd(m_state);
}

TaskHandle spawn(Task<void> task)
{
    auto state = std::make_shared<detail::SpawnState>();
    auto pending = std::make_shared<detail::PendingStart>(detail::runRoot(std::move(task), state).handle);
    detail::postToMain([pending, token = state->token] { pending->start(token); });
    return TaskHandle(std::move(state));
}

} // namespace quorvel
