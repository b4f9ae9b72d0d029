/*
 * Checks what spawn() promises for a task that runs on its own: when its body starts, who keeps
 * its frame alive and where an escaping exception ends up. The tests see the order of events
 * through a shared log, and the life of a frame through the use count of a pointer passed as a
 * parameter.
 */
#include "runtime/Spawn.h"
#include "runtime/AppError.h"
#include "runtime/Sleep.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Log = std::shared_ptr<std::vector<std::string>>;

Task<void> records(Log log, std::string entry)
{
    log->push_back(entry);
    co_return;
}

TEST(SpawnTest, BodiesRunOnTheNextTurnInSpawnOrderAfterTheHandleExists)
{
    auto log = std::make_shared<std::vector<std::string>>();
    TaskHandle first = spawn(records(log, "first"));
    TaskHandle second = spawn(records(log, "second"));
    // Written before the event loop turns; a spawn() that ran the body at once would put "first"
    // ahead of this entry.
    log->push_back("spawned");
    EXPECT_FALSE(first.isDone());
    EXPECT_FALSE(first.isCancelled());

    // Waiting for the second task is enough, because bodies start in spawn order and neither of
    // these suspends.
    spinUntil([&] { return second.isDone(); });
    const std::vector<std::string> expected{"spawned", "first", "second"};
    EXPECT_EQ(*log, expected);
    EXPECT_TRUE(first.isDone());
    EXPECT_FALSE(first.error());
}

// The unnamed parameter is still copied into the coroutine frame, so its use count is 2 while the
// frame exists and 1 once it is freed.
Task<void> sleepsThenRecords(Log log, std::shared_ptr<int> /*keepAlive*/)
{
    co_await sleepFor(std::chrono::milliseconds(10));
    log->push_back(isCancelled() ? "cancelled" : "finished");
}

TEST(SpawnTest, DroppingTheHandleNeitherCancelsNorDestroysAndTheFrameFreesItself)
{
    auto log = std::make_shared<std::vector<std::string>>();
    auto keepAlive = std::make_shared<int>(0);
    (void)spawn(sleepsThenRecords(log, keepAlive));
    EXPECT_EQ(keepAlive.use_count(), 2); // the frame holds its parameters

    // The entry is written by the body's last statement, and nothing turns the loop again before
    // the use count is read, so the frame has to be gone by the time this returns.
    spinUntil([&] { return !log->empty(); });
    EXPECT_EQ(*log, std::vector<std::string>{"finished"});
    EXPECT_EQ(keepAlive.use_count(), 1); // the frame is gone
}

Task<void> failsLater()
{
    // Suspends first, so that the exception leaves a resumed body with no caller above it to catch
    // it.
    co_await yieldNow();
    throw AppError::message(QStringLiteral("Background work failed."));
}

Task<QString> waitsFor(TaskHandle handle)
{
    co_await handle.wait(); // does not rethrow
    co_return errorSentence(handle.error());
}

TEST(SpawnTest, AnEscapingExceptionIsKeptAndWaitDoesNotRethrowIt)
{
    TaskHandle handle = spawn(failsLater());
    EXPECT_EQ(runUntilDone(waitsFor(handle)), QStringLiteral("Background work failed."));
    EXPECT_TRUE(handle.isDone());
    // Waiting on a task that has ended returns at once.
    EXPECT_EQ(runUntilDone(waitsFor(handle)), QStringLiteral("Background work failed."));
}

} // namespace
} // namespace quorvel
