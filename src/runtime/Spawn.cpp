#include "runtime/Spawn.h"

#include "runtime/Completion.h"
#include "runtime/RuntimeLog.h"

namespace quorvel {

namespace detail {

struct SpawnState {
    CancellationToken token;
    std::exception_ptr error;
    bool errorObserved = false;
    std::shared_ptr<TaskRoot> root = std::make_shared<TaskRoot>();
    std::shared_ptr<Completion> completion = std::make_shared<Completion>();

    SpawnState() = default;
    SpawnState(const SpawnState&) = delete;
    SpawnState& operator=(const SpawnState&) = delete;
    ~SpawnState()
    {
        if (!errorObserved) {
            logUnobservedError(error);
        }
    }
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

// Ends the task's state when the root frame goes, whether the body returned or the frame was destroyed
// (an abandoned task ends as cancelled, even one that never started). A parameter of the root, so that it
// exists before the body starts.
class EndOnExit {
public:
    explicit EndOnExit(std::shared_ptr<SpawnState> state) : m_state(std::move(state)) {}
    EndOnExit(EndOnExit&& other) noexcept = default;
    EndOnExit& operator=(EndOnExit&&) = delete;
    ~EndOnExit()
    {
        if (!m_state) {
            return; // moved into the frame
        }
        m_state->root->frame = {};
        if (!m_returned) {
            m_state->error = std::make_exception_ptr(CancellationError());
        }
        m_state->completion->complete();
    }
    void returned(std::exception_ptr error) noexcept
    {
        m_state->error = std::move(error);
        m_returned = true;
    }

private:
    std::shared_ptr<SpawnState> m_state;
    bool m_returned = false;
};

RootCoroutine runRoot(Task<void> task, EndOnExit end)
{
    std::exception_ptr error;
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    end.returned(std::move(error));
}

// Starts a root on its first turn, unless it was abandoned before; frees a root whose start event is dropped
// at shutdown.
class PendingStart {
public:
    explicit PendingStart(std::shared_ptr<TaskRoot> root) : m_root(std::move(root)) {}
    PendingStart(const PendingStart&) = delete;
    PendingStart& operator=(const PendingStart&) = delete;
    ~PendingStart()
    {
        if (!m_started) {
            m_root->destroyFrame();
        }
    }
    void start(const CancellationToken& token)
    {
        m_started = true;
        if (m_root->hasEnded()) {
            return;
        }
        CurrentTokenScope scope(token);
        RunningRootScope running(m_root);
        m_root->frame.resume();
    }

private:
    std::shared_ptr<TaskRoot> m_root;
    bool m_started = false;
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
    m_state->errorObserved = true;
    return m_state->error;
}

const CancellationToken& TaskHandle::token() const noexcept
{
    return m_state->token;
}

const std::shared_ptr<detail::TaskRoot>& TaskHandle::root() const noexcept
{
    return m_state->root;
}

Task<void> TaskHandle::wait() const
{
    return detail::waitForEnd(m_state);
}

TaskHandle spawn(Task<void> task)
{
    auto state = std::make_shared<detail::SpawnState>();
    state->root->frame = detail::runRoot(std::move(task), detail::EndOnExit(state)).handle;
    auto pending = std::make_shared<detail::PendingStart>(state->root);
    detail::postToMain([pending, token = state->token] { pending->start(token); });
    return TaskHandle(std::move(state));
}

} // namespace quorvel
