/*
 * Checks the two ways of combining tasks: whenAll(), which gathers every value or fails with an
 * error, and withTimeout(), which limits one task. The helpers end after a chosen delay, and
 * delays of an hour stand for tasks that can only end by being cancelled or discarded. A shared
 * flag shows whether the sleeper saw its cancellation, and the flag's use count whether its frame
 * is gone.
 */
#include "runtime/WhenAll.h"
#include "runtime/AppError.h"
#include "runtime/Sleep.h"
#include "runtime/Timeout.h"
#include "support/RunTask.h"
#include "support/ThrownSentence.h"

#include <gtest/gtest.h>

#include <memory>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

Task<int> valueAfter(int value, std::chrono::milliseconds delay)
{
    co_await sleepFor(delay);
    co_return value;
}

Task<void> failsAfter(QString sentence, std::chrono::milliseconds delay)
{
    co_await sleepFor(delay);
    throw AppError::message(sentence);
}

// Sleeps long; records whether it saw its cancellation and keeps its parameter alive meanwhile.
Task<QString> sleepsUntilCancelled(std::shared_ptr<bool> sawCancel)
{
    try {
        co_await sleepFor(1h);
    } catch (const CancellationError&) {
        *sawCancel = true;
        // Rethrown so that the task ends as cancelled; returning the empty string would make it
        // look like a success.
        throw;
    }
    co_return QString();
}

TEST(WhenAllTest, ResumesWithEveryValueInOrderWhateverOrderTheyEndIn)
{
    // The third task ends well before the first, yet each value keeps the place of its task. The
    // task without a value fills its place with a monostate, so the positions still match.
    auto [slow, none, fast] = runUntilDone(whenAll(valueAfter(1, 20ms), yieldNow(), valueAfter(2, 0ms)));
    EXPECT_EQ(slow, 1);
    EXPECT_EQ(none, std::monostate{});
    EXPECT_EQ(fast, 2);

    std::vector<Task<int>> tasks;
    for (int i = 0; i < 5; ++i) {
        // The delays fall from 5 ms to 1 ms, so the tasks tend to end in reverse while the values
        // must come back as 0 to 4.
        tasks.push_back(valueAfter(i, std::chrono::milliseconds(5 - i)));
    }
    EXPECT_EQ(runUntilDone(whenAll(std::move(tasks))), (std::vector<int>{0, 1, 2, 3, 4}));
    // With no tasks there is no end to wait for, so the result has to come without one.
    EXPECT_TRUE(runUntilDone(whenAll(std::vector<Task<int>>{})).empty());
}

TEST(WhenAllTest, OneFailureCancelsTheOthersAndItsErrorReachesTheAwaiter)
{
    auto sawCancel = std::make_shared<bool>(false);
    auto all = whenAll(sleepsUntilCancelled(sawCancel), failsAfter(QStringLiteral("Second failed."), 1ms),
                       valueAfter(3, 0ms));
    // The sleeper ends with a cancellation of its own as a consequence, but the awaiter must get
    // the failure that caused it.
    EXPECT_EQ(thrownSentence([&] { runUntilDone(std::move(all)); }), QStringLiteral("Second failed."));
    EXPECT_TRUE(*sawCancel);
    EXPECT_EQ(sawCancel.use_count(), 1);
}

Task<void> awaitsAll(std::shared_ptr<bool> sawCancel)
{
    co_await whenAll(sleepsUntilCancelled(sawCancel), valueAfter(1, 1h));
}

// The task must have ended with an error, because rethrow_exception() does not accept a null
// pointer.
bool endedCancelled(const TaskHandle& handle)
{
    try {
        std::rethrow_exception(handle.error());
    } catch (const CancellationError&) {
        return true;
    } catch (...) { // any other end is the wrong one
    }
    return false;
}

TEST(WhenAllTest, CancellingTheAwaiterLeavesAtOnceAndDiscardsTheTasks)
{
    auto sawCancel = std::make_shared<bool>(false);
    TaskHandle handle = spawn(awaitsAll(sawCancel));
    // A turn of the event loop, so that the awaiter and its tasks have started before the
    // cancellation comes.
    runUntilDone(yieldNow());
    handle.cancel();
    spinUntil([&] { return handle.isDone(); });
    EXPECT_TRUE(endedCancelled(handle));
    // Waited for rather than checked at once, which allows the frames of the tasks to be freed a
    // little after the awaiter has left.
    spinUntil([&] { return sawCancel.use_count() == 1; });
}

TEST(WithTimeoutTest, TheTaskThatEndsInTimeGivesItsValueOrError)
{
    // With a limit of an hour, the end can only come from the task itself.
    EXPECT_EQ(runUntilDone(withTimeout(valueAfter(7, 0ms), 1h)), 7);
    EXPECT_EQ(
        thrownSentence([] { runUntilDone(withTimeout(failsAfter(QStringLiteral("Own error."), 0ms), 1h)); }),
        QStringLiteral("Own error."));
}

TEST(WithTimeoutTest, WhenTimeRunsOutTheTaskIsCancelledAndDiscarded)
{
    auto sawCancel = std::make_shared<bool>(false);
    auto limited = withTimeout(sleepsUntilCancelled(sawCancel), 5ms);
    // The limit is 5 ms against a sleep of an hour, and the awaiter gets a TimeoutError rather
    // than the CancellationError seen inside the task.
    EXPECT_THROW(runUntilDone(std::move(limited)), TimeoutError);
    EXPECT_EQ(sawCancel.use_count(), 1) << "the timed-out task's frame is gone";
}

} // namespace
} // namespace quorvel
