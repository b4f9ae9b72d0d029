/*
 * Checks the basic rules of Task: it starts only when awaited, runs inline up to its first
 * suspension, and passes its value or exception to the awaiter. Small coroutines are chained and
 * run through runUntilDone(), with a shared log to show the order of steps. Further tests cover
 * unused tasks, long loops of awaits and move-only results.
 */
#include "runtime/Task.h"
#include "runtime/AppError.h"
#include "runtime/Sleep.h"
#include "runtime/Suspension.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Log = std::shared_ptr<std::vector<std::string>>;

Task<int> failingAfterSuspension()
{
    co_await yieldNow();
    throw AppError::message(QStringLiteral("The inner step failed."));
}

Task<int> passesThrough()
{
    // The inner exception comes out of this await, so value is never set and the exception travels
    // on to whoever awaits this task.
    const int value = co_await failingAfterSuspension();
    co_return value + 1; // never reached
}

Task<QString> catchesAtAwait()
{
    try {
        co_await passesThrough();
    } catch (const AppError& error) {
        co_return error.sentence();
    }
    co_return QStringLiteral("no error");
}

Task<void> throwsBeforeSuspension()
{
    throw std::runtime_error("at once");
    // Never reached, but its presence makes the function a coroutine. Without it the throw would
    // happen in the plain call, before there was a Task to carry the exception.
    co_return;
}

TEST(TaskTest, ExceptionsTravelThroughEveryAwaitToTheAwaiter)
{
    EXPECT_EQ(runUntilDone(catchesAtAwait()), QStringLiteral("The inner step failed."));
    EXPECT_THROW(runUntilDone(passesThrough()), AppError);
    EXPECT_THROW(runUntilDone(throwsBeforeSuspension()), std::runtime_error);
}

Task<void> child(Log log)
{
    log->push_back("child starts");
    co_await yieldNow();
    log->push_back("child resumes");
}

Task<void> parent(Log log)
{
    // Queued before the child is awaited. If awaiting went through the event loop, "posted event"
    // would come before "child starts".
    detail::postToMain([log] { log->push_back("posted event"); });
    log->push_back("parent awaits");
    co_await child(log);
    log->push_back("parent resumes");
}

TEST(TaskTest, AnAwaitedTaskStartsInlineBeforeAnyOtherEvent)
{
    auto log = std::make_shared<std::vector<std::string>>();
    runUntilDone(parent(log));
    const std::vector<std::string> expected{"parent awaits", "child starts", "posted event", "child resumes",
                                            "parent resumes"};
    EXPECT_EQ(*log, expected);
}

Task<void> recordsIfRun(Log log, std::shared_ptr<int> /*parameter*/)
{
    log->push_back("ran");
    co_return;
}

TEST(TaskTest, ATaskNeverAwaitedNeverRunsAndFreesItsParameters)
{
    auto log = std::make_shared<std::vector<std::string>>();
    auto parameter = std::make_shared<int>(1);
    {
        auto task = recordsIfRun(log, parameter);
        // Calling the coroutine already creates its frame with a copy of the parameter, although
        // the body has not begun.
        EXPECT_EQ(parameter.use_count(), 2);
    }
    // Gives a task that had wrongly been queued a turn in which to run.
    QCoreApplication::processEvents();
    EXPECT_TRUE(log->empty());
    EXPECT_EQ(parameter.use_count(), 1);
}

Task<std::unique_ptr<int>> makesMoveOnly(int value)
{
    co_await yieldNow();
    co_return std::make_unique<int>(value);
}

Task<int> immediate(int value)
{
    co_return value;
}

Task<long> sumsManyImmediateTasks(int count)
{
    long sum = 0;
    for (int i = 0; i < count; ++i) {
        // Each awaited task ends within the await itself. Resuming by nested calls would add stack
        // on each round and overflow long before a million.
        sum += co_await immediate(1);
    }
    // A unique_ptr cannot be copied, so this compiles only if the result is moved out of the task.
    auto owned = co_await makesMoveOnly(7);
    co_return sum + *owned;
}

// Tasks that finish without suspending must not pile up stack frames in a loop of awaits.
TEST(TaskTest, ManySynchronousAwaitsRunInConstantStackAndMoveOnlyValuesArrive)
{
    // A million tasks give 1 each and the move-only value adds 7, hence 1,000,007.
    EXPECT_EQ(runUntilDone(sumsManyImmediateTasks(1'000'000)), 1'000'007);
}

} // namespace
} // namespace quorvel
