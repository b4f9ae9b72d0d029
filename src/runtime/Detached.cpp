#include "runtime/Detached.h"

#include "runtime/ThreadCryptoState.h"

#include <QRunnable>
#include <QThreadPool>

namespace quorvel::detail {

namespace {

class JobRunnable final : public QRunnable {
public:
    explicit JobRunnable(std::unique_ptr<Job> job) : m_job(std::move(job)) { setAutoDelete(true); }
    void run() override
    {
        m_job->run();
        releaseThreadCryptoState();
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
