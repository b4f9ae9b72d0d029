/*
 * Submits jobs to an executor from coroutines and checks how they run and how their results come
 * back. Jobs run one after another on a single thread that is not the main one, and each result or
 * exception reaches the coroutine that awaits it. Jobs and tests share state through shared
 * pointers, with atomics or a mutex for what both threads touch. The last test covers the
 * executor's destruction with one job running, one queued and one not yet submitted.
 */
#include "runtime/SerialExecutor.h"
#include "runtime/AppError.h"
#include "runtime/Spawn.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// The mutex guards order and threads; the counters are atomic and need no lock.
struct Journal {
    std::mutex mutex;
    std::vector<int> order;
    std::set<QThread*> threads;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
};

Task<void> submits(SerialExecutor* executor, std::shared_ptr<Journal> journal, int index)
{
    auto job = [journal, index] {
        // Counts this job too, so jobs run one at a time see 1 and an overlapping pair would
        // record 2. The sleep lengthens each job to make an overlap likely to show.
        const int now = ++journal->running;
        journal->mostAtOnce = std::max(journal->mostAtOnce.load(), now);
        std::this_thread::sleep_for(2ms);
        {
            std::lock_guard lock(journal->mutex);
            journal->order.push_back(index);
            journal->threads.insert(QThread::currentThread());
        }
        --journal->running;
        return index * 10;
    };
    const int value = co_await executor->run(std::move(job));
    // Ties each value to its job: index 3 must bring back 30. A result handed to the wrong awaiter
    // throws, and the test sees that as an error on the handle.
    if (value != index * 10) {
        throw std::logic_error("wrong value");
    }
}

TEST(SerialExecutorTest, RunsJobsOneAtATimeInSubmissionOrderOnItsOwnThread)
{
    SerialExecutor executor;
    auto journal = std::make_shared<Journal>();
    std::vector<TaskHandle> handles;
    for (int i = 0; i < 6; ++i) {
        handles.push_back(spawn(submits(&executor, journal, i)));
    }
    spinUntil(
        [&] { return std::all_of(handles.begin(), handles.end(), [](auto& h) { return h.isDone(); }); });
    for (auto& handle : handles) {
        EXPECT_FALSE(handle.error());
    }
    EXPECT_EQ(journal->order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(journal->mostAtOnce, 1);
    ASSERT_EQ(journal->threads.size(), 1u);
    EXPECT_NE(*journal->threads.begin(), QCoreApplication::instance()->thread());
}

Task<QString> pollsUntilCancelled(SerialExecutor* executor, std::shared_ptr<std::atomic<bool>> started)
{
    // The job leaves its loop only through the awaiter's token, then throws an error of its own.
    // The test expects that sentence, so the cancel must not replace the job's exception with a
    // CancellationError.
    auto job = [started](const CancellationToken& token) -> QString {
        started->store(true);
        while (!token.isCancelled()) {
            std::this_thread::sleep_for(1ms);
        }
        throw AppError::message(QStringLiteral("Indexing stopped."));
    };
    co_return co_await executor->run(std::move(job));
}

TEST(SerialExecutorTest, PassesTheAwaitersTokenAndCarriesTheJobsException)
{
    SerialExecutor executor;
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<QString>();
    // The closure is a temporary gone after this statement while its coroutine lives on, so
    // everything is passed as parameters and nothing is captured.
    TaskHandle handle = spawn([](SerialExecutor* executor, std::shared_ptr<std::atomic<bool>> started,
                                 std::shared_ptr<QString> result) -> Task<void> {
        *result = co_await pollsUntilCancelled(executor, started);
    }(&executor, started, result));
    spinUntil([&] { return started->load(); });
    handle.cancel();
    spinUntil([&] { return handle.isDone(); });
    EXPECT_EQ(errorSentence(handle.error()), QStringLiteral("Indexing stopped."));
}

Task<int> runsGated(SerialExecutor* executor, std::shared_ptr<std::atomic<bool>> started,
                    std::shared_ptr<std::atomic<bool>> open)
{
    auto job = [started, open] {
        started->store(true);
        while (!open->load()) {
            std::this_thread::sleep_for(1ms);
        }
        return 1;
    };
    co_return co_await executor->run(std::move(job));
}

Task<int> runsQuick(SerialExecutor* executor)
{
    auto job = [] { return 2; };
    co_return co_await executor->run(std::move(job));
}

// Stores how the task ended, value or exception, in a slot the test can read later, since the
// handles from spawn are not kept.
Task<void> keeps(Task<int> task, std::shared_ptr<detail::Outcome<int>> outcome)
{
    *outcome = co_await detail::settle(std::move(task));
}

TEST(SerialExecutorTest, DestroyingItFinishesTheRunningJobAndDropsTheQueuedOnes)
{
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto open = std::make_shared<std::atomic<bool>>(false);
    auto running = std::make_shared<detail::Outcome<int>>();
    auto queued = std::make_shared<detail::Outcome<int>>();
    auto late = std::make_shared<detail::Outcome<int>>();
    std::optional<Task<int>> lateTask;
    {
        SerialExecutor executor;
        // Occupies the executor's one thread until the gate opens, which keeps the quick job in
        // the queue.
        spawn(keeps(runsGated(&executor, started, open), running));
        spawn(keeps(runsQuick(&executor), queued));
        lateTask.emplace(executor.run([] { return 3; })); // awaited only after the executor is gone
        spinUntil([&] { return started->load(); });
        // Leaving the block makes the main thread wait in the destructor for the running job, so
        // another thread has to open the gate. The delay gives the destructor time to begin first.
        // The thread owns its copy of the pointer and can be detached.
        std::thread opener([open] {
            std::this_thread::sleep_for(20ms);
            open->store(true);
        });
        opener.detach();
    }
    spawn(keeps(std::move(*lateTask), late));
    spinUntil([&] { return running->isSet() && queued->isSet() && late->isSet(); });
    // take() returns the stored value or rethrows the stored exception: the job that had started
    // keeps its result, and the two that had not end as cancelled.
    EXPECT_EQ(running->take(), 1);
    EXPECT_THROW(queued->take(), CancellationError);
    EXPECT_THROW(late->take(), CancellationError);
}

} // namespace
} // namespace quorvel
