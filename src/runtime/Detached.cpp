#include "runtime/Detached.h"

#include <QRunnable>
#include <QThreadPool>

#include <openssl/crypto.h>

namespace quorvel::detail {

namespace {

class JobRunnable final : public QRunnable {
public:
    explicit JobRunnable(std::unique_ptr<Job> job) : m_job(std::move(job)) { setAutoDelete(true); }
    void run() override
    {
        m_job->run();
        // OpenSSL keeps state for each thread that used it, which the thread frees as it ends, and its exit
        // handler frees that of every thread still holding some. The pools' threads end with the process's
        // statics, just before that handler runs, and a QThread counts as finished before its thread has
        // run those ends: a thread that sealed or opened something could free its state while the handler
        // freed it too (glibc aborted on the double free as a test process ended). Given back after each
        // job, the state of a parked thread is nothing to free twice.
        OPENSSL_thread_stop();
    }

private:
    std::unique_ptr<Job> m_job;
};

struct Pools {
    QThreadPool utility;
    QThreadPool userInitiated;
    Pools() { utility.setThreadPriority(QThread::LowPriority); }
};

Pools& pools()
{
    static Pools instance;
    return instance;
}

QThreadPool& pool(Priority priority)
{
    return priority == Priority::Utility ? pools().utility : pools().userInitiated;
}

} // namespace

JobSubmitter poolSubmitter(Priority priority)
{
    return [priority](std::unique_ptr<Job> job) { pool(priority).start(new JobRunnable(std::move(job))); };
}

} // namespace quorvel::detail

namespace quorvel {

namespace {

// Drains alive now (main thread only): a test may hold one inside the one of its main().
int liveDrains = 0;

} // namespace

DetachedJobsDrain::DetachedJobsDrain()
{
    if (liveDrains++ == 0) {
        detail::openMainPosting();
    }
}

DetachedJobsDrain::~DetachedJobsDrain()
{
    detail::pools().utility.waitForDone();
    detail::pools().userInitiated.waitForDone();
    // The pool jobs have posted their resumptions; what an actor's executor still runs (its awaiter was
    // abandoned and holds it) ends into nothing rather than into the application going next.
    if (--liveDrains == 0) {
        detail::closeMainPosting();
    }
}

} // namespace quorvel
