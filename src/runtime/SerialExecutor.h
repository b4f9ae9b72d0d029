#pragma once

#include "runtime/OffThreadCall.h"

#include <memory>
#include <thread>

namespace quorvel {

namespace detail {
class JobQueue;
}

// An actor's executor: runs jobs one at a time, in the order run() was awaited, on a thread of its own.
// Destroying the executor waits for the job running at that moment, drops the jobs still queued (their
// awaiters resume with CancellationError) and joins the thread; a run() awaited after that is dropped too.
class SerialExecutor {
public:
    SerialExecutor();
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // When awaited, queues fn (which may take the awaiter's `const CancellationToken&` to poll it) and
    // resumes the awaiter on the main thread with fn's value or exception. As with detached(), a cancelled
    // awaiter still waits for its job. The Task does not refer to the executor, so it may outlive it.
    template <typename F> auto run(F fn) -> Task<detail::JobResult<F>>
    {
        return detail::callOffThread<detail::JobResult<F>>(std::move(fn), submitter());
    }

private:
    detail::JobSubmitter submitter() const;

    std::shared_ptr<detail::JobQueue> m_queue;
    std::thread m_thread;
};

} // namespace quorvel
