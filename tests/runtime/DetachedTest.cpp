#include "runtime/Detached.h"
#include "runtime/AppError.h"
#include "runtime/SerialExecutor.h"
#include "runtime/Sleep.h"
#include "runtime/Spawn.h"
#include "runtime/TaskScope.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

struct Threads {
    QThread* job = nullptr;
    QThread* resumed = nullptr;
};

Task<int> runsAJob(Priority priority, std::shared_ptr<Threads> threads)
{
    auto job = [threads] {
        threads->job = QThread::currentThread();
        return 42;
    };
    const int value = co_await detached(priority, std::move(job));
    threads->resumed = QThread::currentThread();
    co_return value;
}

TEST(DetachedTest, JobsRunOffTheMainThreadAndResumeOnIt)
{
    for (Priority priority : {Priority::Utility, Priority::UserInitiated}) {
        auto threads = std::make_shared<Threads>();
        EXPECT_EQ(runUntilDone(runsAJob(priority, threads)), 42);
        EXPECT_NE(threads->job, QCoreApplication::instance()->thread());
        EXPECT_EQ(threads->resumed, QCoreApplication::instance()->thread());
    }
}

Task<void> runsAFailingJob()
{
    auto job = []() -> void { throw AppError::message(QStringLiteral("Decoding failed.")); };
    co_await detached(Priority::Utility, std::move(job));
}

TEST(DetachedTest, AJobsExceptionIsRethrownAtTheAwait)
{
    try {
        runUntilDone(runsAFailingJob());
        FAIL() << "no exception";
    } catch (const AppError& error) {
        EXPECT_EQ(error.sentence(), QStringLiteral("Decoding failed."));
    }
}

// Stands for what a job holds, such as a file and its lock: its end is slow, so a release that came after the
// awaiter resumed would show.
struct SlowToRelease {
    std::shared_ptr<std::atomic<bool>> released;
    explicit SlowToRelease(std::shared_ptr<std::atomic<bool>> flag) : released(std::move(flag)) {}
    SlowToRelease(SlowToRelease&& other) noexcept = default;
    ~SlowToRelease()
    {
        if (released) {
            std::this_thread::sleep_for(20ms);
            *released = true;
        }
    }
};

Task<bool> releasedByResumption(bool failing)
{
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto job = [held = SlowToRelease(released), failing] {
        if (failing) {
            throw AppError::message(QStringLiteral("Decoding failed."));
        }
    };
    try {
        co_await detached(Priority::Utility, std::move(job));
    } catch (const AppError&) {
    }
    co_return released->load();
}

TEST(DetachedTest, WhatAJobHoldsIsReleasedBeforeItsAwaiterResumes)
{
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failing job" : "job");
        EXPECT_TRUE(runUntilDone(releasedByResumption(failing)));
    }
}

struct Gate {
    std::atomic<bool> started{false};
    std::atomic<bool> open{false};
    std::atomic<bool> finished{false};
    bool cancelledAfterAwait = false;
    int value = 0;
};

Task<void> awaitsAGatedJob(std::shared_ptr<Gate> gate)
{
    auto job = [gate] {
        gate->started = true;
        while (!gate->open) {
            std::this_thread::sleep_for(1ms);
        }
        gate->finished = true;
        return 7;
    };
    gate->value = co_await detached(Priority::UserInitiated, std::move(job));
    gate->cancelledAfterAwait = isCancelled();
    checkCancellation();
}

TEST(DetachedTest, CancellingTheAwaiterDoesNotInterruptTheJobAndTheAwaiterWaitsForIt)
{
    auto gate = std::make_shared<Gate>();
    TaskHandle handle = spawn(awaitsAGatedJob(gate));
    spinUntil([&] { return gate->started.load(); });
    handle.cancel();
    runUntilDone(sleepFor(20ms));
    EXPECT_FALSE(handle.isDone()); // still waiting for the job

    gate->open = true;
    spinUntil([&] { return handle.isDone(); });
    EXPECT_TRUE(gate->finished);
    EXPECT_EQ(gate->value, 7);
    EXPECT_TRUE(gate->cancelledAfterAwait);
    EXPECT_THROW(std::rethrow_exception(handle.error()), CancellationError);
}

// What a main() relies on when its application object is about to go: no job is still running.
TEST(DetachedTest, TheDrainReturnsOnlyOnceEveryRunningJobHasEnded)
{
    auto gate = std::make_shared<Gate>();
    TaskHandle handle = spawn(awaitsAGatedJob(gate));
    spinUntil([&] { return gate->started.load(); });
    std::thread opener([gate] { gate->open = true; });
    {
        const DetachedJobsDrain drain;
    }
    EXPECT_TRUE(gate->finished);
    opener.join();
    spinUntil([&] { return handle.isDone(); });
    EXPECT_EQ(gate->value, 7);
}

Task<void> awaitsAnExecutorJob(SerialExecutor& executor, std::shared_future<void> released,
                               std::shared_ptr<std::atomic<bool>> started, std::shared_ptr<bool> resumed)
{
    auto job = [released, started] {
        started->store(true);
        released.wait();
    };
    co_await executor.run(std::move(job));
    *resumed = true;
}

// A search index's executor outlives the model that awaited it while the model's abandoned task still holds
// it, so its job may end while the application object is torn down: posting its resumption into that
// application crashed the ending process now and then.
TEST(DetachedTest, AJobEndingOnceTheApplicationIsGoingIsNeverResumed)
{
    auto executor = std::make_unique<SerialExecutor>();
    std::promise<void> release;
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto resumed = std::make_shared<bool>(false);
    TaskScope scope;
    scope.spawn(awaitsAnExecutorJob(*executor, release.get_future().share(), started, resumed));
    spinUntil([&] { return started->load(); });

    detail::closeMainPosting(); // as the outermost drain does just before the application goes
    release.set_value();
    executor.reset(); // returns once the job has ended and handed on its resumption
    detail::openMainPosting();
    QCoreApplication::processEvents();
    EXPECT_FALSE(*resumed);

    // A drain inside the outermost one (main()'s) leaves posting open.
    {
        const DetachedJobsDrain inner;
    }
    EXPECT_EQ(runUntilDone(detached(Priority::Utility, [] { return 5; })), 5);
}

Task<QString> pollsTheToken(std::shared_ptr<std::atomic<bool>> started)
{
    auto job = [started](const CancellationToken& token) {
        started->store(true);
        while (!token.isCancelled()) {
            std::this_thread::sleep_for(1ms);
        }
        return QStringLiteral("stopped early");
    };
    co_return co_await detached(Priority::Utility, std::move(job));
}

Task<void> keepsResult(std::shared_ptr<std::atomic<bool>> started, std::shared_ptr<QString> result)
{
    *result = co_await pollsTheToken(started);
}

TEST(DetachedTest, AJobTakingTheTokenSeesItsAwaitersCancellation)
{
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<QString>();
    TaskHandle handle = spawn(keepsResult(started, result));
    spinUntil([&] { return started->load(); });
    handle.cancel();
    spinUntil([&] { return handle.isDone(); });
    EXPECT_FALSE(handle.error());
    EXPECT_EQ(*result, QStringLiteral("stopped early"));
}

// A pool thread ends during the process's exit, when OpenSSL's exit handler frees what every thread still
// holds of its per-thread state: a thread holding some then would free it a second time as it ends. So a job
// leaves none behind: here an error left on the thread's queue is gone by the thread's next job.
TEST(DetachedTest, AJobLeavesNoOpenSslStateOnItsThread)
{
    auto leavesAnError = [] {
        ERR_raise(ERR_LIB_USER, ERR_R_INTERNAL_ERROR);
        return QThread::currentThread();
    };
    QThread* const marked = runUntilDone(detached(Priority::Utility, leavesAnError));
    auto readsTheQueue = [] { return std::pair(QThread::currentThread(), ERR_peek_error()); };
    // The pool wakes its idle threads in turn, and the thread that just ended a job usually takes the next.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto [thread, pending] = runUntilDone(detached(Priority::Utility, readsTheQueue));
        if (thread == marked) {
            EXPECT_EQ(pending, 0UL);
            return;
        }
    }
    FAIL() << "no later job ran on the thread of the first";
}

} // namespace
} // namespace quorvel
