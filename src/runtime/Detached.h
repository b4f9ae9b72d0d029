#pragma once

#include "runtime/OffThreadCall.h"

namespace quorvel {

// The thread pool a detached job runs on: user-initiated work is not queued behind background work.
enum class Priority { Utility, UserInitiated };

namespace detail {
JobSubmitter poolSubmitter(Priority priority);
}

// Waits, when it goes, for every detached job to end. A main() declares one right after its application
// object, so that it goes just before that object: a job still running must not meet the application half
// torn down (image readers look up their plugins through it, resumptions are posted to it). The outermost
// drain then closes posting to the main thread (see closeMainPosting), for the jobs of executors that outlive
// their awaiters, which it does not wait for.
class DetachedJobsDrain {
public:
    DetachedJobsDrain();
    ~DetachedJobsDrain();
    DetachedJobsDrain(const DetachedJobsDrain&) = delete;
    DetachedJobsDrain& operator=(const DetachedJobsDrain&) = delete;
};

// When awaited, runs fn on the pool of `priority` and resumes the awaiter on the main thread with fn's value
// or exception. fn is moved to the worker thread and destroyed there before the awaiter resumes. Cancelling
// the awaiter does not interrupt the job: the awaiter still waits for it, so check cancellation after the
// co_await yourself. Nothing runs until the returned Task is awaited.
template <typename F>
requires(std::is_invocable_v<F> && !detail::takesToken<F>) auto detached(Priority priority, F fn)
    -> Task<std::invoke_result_t<F>>
{
    return detail::callOffThread<std::invoke_result_t<F>>(std::move(fn), detail::poolSubmitter(priority));
}

// The same, for a long job that polls the awaiter's token: fn(const CancellationToken&).
template <typename F>
requires detail::takesToken<F>
auto detached(Priority priority, F fn) -> Task<detail::JobResult<F>>
{
    return detail::callOffThread<detail::JobResult<F>>(std::move(fn), detail::poolSubmitter(priority));
}

} // namespace quorvel
