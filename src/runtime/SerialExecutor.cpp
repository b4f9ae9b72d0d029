/*
 * Hands jobs to one worker thread, which runs them in arrival order. Submitters share ownership of
 * the queue with the worker, so they stay usable after the executor is gone. The queue is closed
 * by then and drops what it is given.
 */
#include "runtime/SerialExecutor.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace quorvel {

namespace detail {

class JobQueue {
public:
    void push(std::unique_ptr<Job> job)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_closed) {
                m_jobs.push_back(std::move(job));
                m_wake.notify_one();
                return;
            }
        }
        job->drop();
    }

    // Runs queued jobs until the queue is closed.
    void serve()
    {
        while (auto job = next()) {
            job->run();
        }
    }

    void close()
    {
        // Jobs are moved out and dropped after the lock is released, so nothing drop() sets off
        // runs while m_mutex is held.
        std::deque<std::unique_ptr<Job>> dropped;
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            dropped.swap(m_jobs);
            m_wake.notify_all();
        }
        for (auto& job : dropped) {
            job->drop();
        }
    }

private:
    std::unique_ptr<Job> next()
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_closed || !m_jobs.empty(); });
        // Tested before the front is taken, since close() leaves m_jobs empty.
        if (m_closed) {
            return nullptr;
        }
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        return job;
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::unique_ptr<Job>> m_jobs;
    bool m_closed = false;
};

} // namespace detail

SerialExecutor::SerialExecutor() : m_queue(std::make_shared<detail::JobQueue>())
{
    m_thread = std::thread([queue = m_queue] { queue->serve(); });
}

SerialExecutor::~SerialExecutor()
{
    // Closing comes first: an idle worker waits in next() until m_closed is set, and join() would
    // never return.
    m_queue->close();
    m_thread.join();
}

detail::JobSubmitter SerialExecutor::submitter() const
{
    return [queue = m_queue](std::unique_ptr<detail::Job> job) { queue->push(std::move(job)); };
}

} // namespace quorvel
