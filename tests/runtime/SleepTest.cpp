/*
 * Checks sleepFor() and yieldNow() on a running event loop: how long a sleep lasts, how
 * cancellation ends it and where a yield resumes among posted events. The cancellation tests use
 * ten-second sleeps with much shorter limits, so sleeping to the end fails the test.
 */
#include "runtime/Sleep.h"
#include "runtime/Spawn.h"
#include "runtime/Suspension.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <memory>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

Task<qint64> timesASleep(std::chrono::milliseconds duration)
{
    QElapsedTimer elapsed;
    elapsed.start();
    co_await sleepFor(duration);
    co_return elapsed.elapsed();
}

TEST(SleepTest, SleepsAboutTheGivenTime)
{
    // The bound is 5 ms under the requested 30, which leaves room for a timer that fires early.
    // There is no upper bound, since a busy machine may wake the task late.
    EXPECT_GE(runUntilDone(timesASleep(30ms)), 25);
}

Task<void> sleepsLong(std::shared_ptr<bool> sleeping)
{
    *sleeping = true;
    co_await sleepFor(10s);
}

TEST(SleepTest, CancelWakesALongSleepPromptlyWithCancellationError)
{
    QElapsedTimer elapsed;
    elapsed.start();
    auto sleeping = std::make_shared<bool>(false);
    TaskHandle handle = spawn(sleepsLong(sleeping));
    // The flag is set right before the sleep with no suspension between, so once it is seen the
    // task is already sleeping.
    spinUntil([&] { return *sleeping; });
    handle.cancel();
    spinUntil([&] { return handle.isDone(); }, 2s);
    EXPECT_LT(elapsed.elapsed(), 1000);
    EXPECT_THROW(std::rethrow_exception(handle.error()), CancellationError);
}

Task<void> sleepsAfterCancel(std::shared_ptr<bool> reachedSleep)
{
    while (!isCancelled()) {
        co_await yieldNow();
    }
    *reachedSleep = true;
    co_await sleepFor(10s);
}

TEST(SleepTest, ASleepInACancelledTaskThrowsAtOnce)
{
    auto reachedSleep = std::make_shared<bool>(false);
    TaskHandle handle = spawn(sleepsAfterCancel(reachedSleep));
    // Cancelled before the event loop turns, so the body starts with isCancelled() true and skips
    // its loop. The flag checked below proves that it still ran as far as the sleep.
    handle.cancel();
    spinUntil([&] { return handle.isDone(); }, 2s);
    EXPECT_TRUE(*reachedSleep);
    EXPECT_THROW(std::rethrow_exception(handle.error()), CancellationError);
}

Task<void> yieldsAfterPosting(std::shared_ptr<std::vector<int>> order)
{
    // This callback is queued before the yield queues the resumption, which gives 1, 2. A yield
    // that resumed inline would put 2 first.
    detail::postToMain([order] { order->push_back(1); });
    co_await yieldNow();
    order->push_back(2);
}

TEST(SleepTest, YieldLetsWorkPostedEarlierRunFirst)
{
    auto order = std::make_shared<std::vector<int>>();
    runUntilDone(yieldsAfterPosting(order));
    EXPECT_EQ(*order, (std::vector<int>{1, 2}));
}

} // namespace
} // namespace quorvel
