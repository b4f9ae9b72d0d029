/*
 * Runs coroutines that contend for one mutex and checks who gets it and when. Each coroutine
 * appends to a shared log while it owns the guard, so the finished log shows the order of
 * ownership as well as any overlap. The tests spawn the contenders, spin until the ones that
 * matter have ended, and then compare the whole log and the final lock state.
 */
#include "runtime/AsyncMutex.h"
#include "runtime/Sleep.h"
#include "runtime/TaskScope.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Log = std::shared_ptr<std::vector<std::string>>;

// Holds the mutex across a suspension, logging when it got it and when it let go.
Task<void> holdsAcross(AsyncMutex* mutex, Log log, std::string name)
{
    auto locking = mutex->lock();
    AsyncMutex::Guard guard = co_await std::move(locking);
    log->push_back(name + " in");
    // Two suspensions while the guard is alive give the other tasks turns to run, so a lock that
    // let two in would put "b in" between "a in" and "a out".
    co_await yieldNow();
    co_await yieldNow();
    log->push_back(name + " out");
}

TEST(AsyncMutexTest, WaitersGetTheLockOneAtATimeInTheOrderTheyAsked)
{
    AsyncMutex mutex;
    auto log = std::make_shared<std::vector<std::string>>();
    TaskHandle a = spawn(holdsAcross(&mutex, log, "a"));
    TaskHandle b = spawn(holdsAcross(&mutex, log, "b"));
    TaskHandle c = spawn(holdsAcross(&mutex, log, "c"));
    spinUntil([&] { return a.isDone() && b.isDone() && c.isDone(); });
    EXPECT_EQ(*log, (std::vector<std::string>{"a in", "a out", "b in", "b out", "c in", "c out"}));
    EXPECT_FALSE(mutex.isLocked());
}

TEST(AsyncMutexTest, ACancelledOrDiscardedWaiterLeavesTheQueueWithoutStallingTheOthers)
{
    AsyncMutex mutex;
    auto log = std::make_shared<std::vector<std::string>>();
    std::optional<AsyncMutex::Guard> held = mutex.tryLock();
    ASSERT_TRUE(held);
    EXPECT_FALSE(mutex.tryLock());

    TaskHandle cancelled = spawn(holdsAcross(&mutex, log, "cancelled"));
    auto scope = std::make_unique<TaskScope>();
    scope->spawn(holdsAcross(&mutex, log, "discarded"));
    TaskHandle last = spawn(holdsAcross(&mutex, log, "last"));
    runUntilDone(yieldNow()); // all three wait now

    cancelled.cancel();
    spinUntil([&] { return cancelled.isDone(); });
    // Destroys the scope, and with it a task still queued for the lock. It comes before the
    // unlock, so neither departed waiter has owned the mutex and the log may hold entries of
    // "last" alone.
    scope.reset();
    held->unlock();
    spinUntil([&] { return last.isDone(); });
    EXPECT_EQ(*log, (std::vector<std::string>{"last in", "last out"}));
    EXPECT_FALSE(mutex.isLocked());
}

} // namespace
} // namespace quorvel
