#pragma once

#include "runtime/Cancellation.h"
#include "runtime/Outcome.h"
#include "runtime/Suspension.h"
#include "runtime/Task.h"

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace quorvel::detail {

// Whether a job function wants the awaiter's cancellation token.
template <typename F> constexpr bool takesToken = std::is_invocable_v<F, const CancellationToken&>;

// What a job function returns, with or without the token.
template <typename F>
using JobResult = typename std::conditional_t<takesToken<F>, std::invoke_result<F, const CancellationToken&>,
                                              std::invoke_result<F>>::type;

// A unit of work handed to another thread. run() or drop() is called exactly once, on any thread.
class Job {
public:
    virtual ~Job() = default;
    virtual void run() = 0;
    // The job will never run: its awaiter resumes with CancellationError.
    virtual void drop() = 0;
};

// Takes ownership of a job and either runs it elsewhere or drops it.
using JobSubmitter = std::function<void(std::unique_ptr<Job>)>;

template <typename R, typename F> class CallJob final : public Job {
public:
    CallJob(F fn, std::shared_ptr<Outcome<R>> outcome, std::shared_ptr<Suspension> suspension)
        : m_fn(std::move(fn)), m_outcome(std::move(outcome)), m_suspension(std::move(suspension))
    {
    }
    void run() override
    {
        captureOutcome(*m_outcome, [this]() -> R {
            if constexpr (takesToken<F>) {
                return std::invoke(std::move(*m_fn), m_suspension->token());
            } else {
                return std::invoke(std::move(*m_fn));
            }
        });
        m_fn.reset();
        Suspension::resumeLater(m_suspension);
    }
    void drop() override
    {
        m_outcome->setError(std::make_exception_ptr(CancellationError()));
        m_fn.reset();
        Suspension::resumeLater(m_suspension);
    }

private:
    // Destroyed before the awaiter is resumed, so what fn holds (a file and its lock, a large snapshot) is
    // released by the time the awaiting task goes on, not whenever the pool gets round to the finished job.
    std::optional<F> m_fn;
    std::shared_ptr<Outcome<R>> m_outcome;
    std::shared_ptr<Suspension> m_suspension;
};

// Suspends the awaiter, submits fn as a job, resumes on the main thread with the job's value or exception.
// The awaiter waits for the job even when it is cancelled meanwhile.
template <typename R, typename F> class OffThreadAwaiter {
public:
    OffThreadAwaiter(F fn, JobSubmitter submit) : m_fn(std::move(fn)), m_submit(std::move(submit)) {}
    OffThreadAwaiter(const OffThreadAwaiter&) = delete;
    OffThreadAwaiter& operator=(const OffThreadAwaiter&) = delete;
    ~OffThreadAwaiter()
    {
        if (m_suspension) {
            m_suspension->disarm();
        }
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_suspension = Suspension::create(handle);
        m_submit(std::make_unique<CallJob<R, F>>(std::move(m_fn), m_outcome, m_suspension));
    }
    R await_resume() { return m_outcome->take(); }

private:
    F m_fn;
    JobSubmitter m_submit;
    std::shared_ptr<Outcome<R>> m_outcome = std::make_shared<Outcome<R>>();
    std::shared_ptr<Suspension> m_suspension;
};

// Runs fn through `submit` when awaited. A free coroutine with by-value parameters, so nothing dangles.
template <typename R, typename F> Task<R> callOffThread(F fn, JobSubmitter submit)
{
    if constexpr (std::is_void_v<R>) {
        co_await OffThreadAwaiter<R, F>(std::move(fn), std::move(submit));
    } else {
        co_return co_await OffThreadAwaiter<R, F>(std::move(fn), std::move(submit));
    }
}

} // namespace quorvel::detail
