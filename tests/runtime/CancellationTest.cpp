/*
 * Drives looping coroutines and bare tokens to check how a cancel reaches the code that asks about
 * it. A spawned task carries a token that the tasks it awaits share, while a task spawned beside
 * it has another. The coroutines publish their progress through shared counters; the tests spin
 * until a counter shows that a loop is running, cancel through the handle, and spin again until
 * the task has ended. The last test works on a token directly, without a task.
 */
#include "runtime/Cancellation.h"
#include "runtime/Sleep.h"
#include "runtime/Spawn.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace quorvel {
namespace {

struct Seen {
    std::optional<CancellationToken> token;
    int turns = 0;
};

Task<void> innermost(std::shared_ptr<Seen> seen)
{
    seen->token = currentCancellationToken();
    while (!isCancelled()) {
        ++seen->turns;
        co_await yieldNow();
    }
    checkCancellation();
    seen->turns = -1; // never reached: checkCancellation throws
}

Task<void> middle(std::shared_ptr<Seen> seen)
{
    co_await yieldNow();
    co_await innermost(seen);
}

Task<void> outer(std::shared_ptr<Seen> seen)
{
    co_await middle(seen);
}

TEST(CancellationTest, AwaitedTasksShareTheSpawnedTokenAndCheckCancellationThrows)
{
    auto seen = std::make_shared<Seen>();
    TaskHandle handle = spawn(outer(seen));
    // Three turns mean that innermost has passed both outer frames and stored its token, so the
    // optional is set by the time it is read.
    spinUntil([&] { return seen->turns >= 3; });
    ASSERT_TRUE(seen->token.has_value());
    EXPECT_TRUE(*seen->token == handle.token());
    EXPECT_FALSE(isCancelled()); // outside any task

    handle.cancel();
    spinUntil([&] { return handle.isDone(); });
    EXPECT_TRUE(handle.isCancelled());
    EXPECT_GE(seen->turns, 3);
    EXPECT_THROW(std::rethrow_exception(handle.error()), CancellationError);
    EXPECT_EQ(errorSentence(handle.error()), QStringLiteral("The operation was cancelled."));
    EXPECT_FALSE(isCancelled());
}

Task<void> countsUntilCancelled(std::shared_ptr<int> turns)
{
    while (!isCancelled()) {
        ++*turns;
        co_await yieldNow();
    }
}

TEST(CancellationTest, InterleavedTasksEachSeeTheirOwnToken)
{
    auto a = std::make_shared<int>(0);
    auto b = std::make_shared<int>(0);
    TaskHandle first = spawn(countsUntilCancelled(a));
    TaskHandle second = spawn(countsUntilCancelled(b));
    spinUntil([&] { return *a > 2 && *b > 2; });
    first.cancel();
    spinUntil([&] { return first.isDone(); });
    // Read after the first task has ended, so the further turns counted from here show the second
    // running on undisturbed.
    const int before = *b;
    spinUntil([&] { return *b > before + 2; });
    EXPECT_FALSE(second.isDone());
    second.cancel();
    spinUntil([&] { return second.isDone(); });
}

TEST(CancellationTest, TokenCallbacksRunOnceAndNotAfterTheirRegistrationEnds)
{
    CancellationToken token;
    std::atomic<int> kept{0};
    std::atomic<int> dropped{0};
    auto keep = token.onCancel([&] { ++kept; });
    auto drop = token.onCancel([&] { ++dropped; });
    drop.reset();

    // Cancels through a copy on another thread, which shows that copies share one state. The join
    // puts that cancel before the checks.
    std::thread canceller([copy = token] { copy.cancel(); });
    canceller.join();
    token.cancel(); // a second cancel changes nothing
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);

    int late = 0;
    auto afterwards = token.onCancel([&] { ++late; }); // already cancelled: runs at once
    EXPECT_EQ(late, 1);
    EXPECT_FALSE(CancellationToken().isCancelled());
}

} // namespace
} // namespace quorvel
