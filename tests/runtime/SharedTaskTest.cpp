/*
 * Checks that several coroutines can await one piece of work: it runs once, its value or error
 * reaches each of them, and cancelling one awaiter is kept apart from cancelling the work. Each
 * test hands a refresh() task to a SharedTask, lets waitsOn() coroutines await it and turns the
 * event loop until they have recorded their end. Work and Result are held through shared pointers
 * by both the test and the coroutines, so the test can still read them after a frame is gone.
 */
#include "runtime/SharedTask.h"
#include "runtime/AppError.h"
#include "runtime/Sleep.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

struct Work {
    int runs = 0;
    bool fail = false;
    bool sawCancel = false;
};

Task<QString> refresh(std::shared_ptr<Work> work)
{
    // Counted before the first suspension, so a second run would show both as runs == 2 and as
    // "token-2" in the value.
    ++work->runs;
    try {
        co_await sleepFor(30ms);
    } catch (const CancellationError&) {
        work->sawCancel = true;
        // Rethrown so that the task still ends as cancelled; the flag only records that the
        // cancellation got as far as the sleep.
        throw;
    }
    if (work->fail) {
        throw AppError::message(QStringLiteral("The refresh failed."));
    }
    co_return QStringLiteral("token-%1").arg(work->runs);
}

struct Result {
    std::optional<QString> value;
    QString error;
    bool ended = false;
};

// Both parameters are taken by value, because the coroutine frame lives on after the call that
// created it has returned.
Task<void> waitsOn(SharedTask<QString> shared, std::shared_ptr<Result> result)
{
    try {
        result->value = co_await shared.wait();
    } catch (const std::exception& error) {
        // A cancellation lands here as well, so a cancelled awaiter records the sentence for it
        // instead of ending with an escaped exception.
        result->error = errorSentence(error);
    }
    // Reached after a value, an error or a cancellation, but not when the frame is destroyed while
    // it waits. The test on owned work relies on that difference.
    result->ended = true;
}

std::vector<std::shared_ptr<Result>> startWaiters(const SharedTask<QString>& shared, int count,
                                                  std::vector<TaskHandle>& handles)
{
    std::vector<std::shared_ptr<Result>> results;
    for (int i = 0; i < count; ++i) {
        results.push_back(std::make_shared<Result>());
        // The frame and the results list share each Result, while the handle lets a test cancel
        // one waiter and leave the others alone.
        handles.push_back(spawn(waitsOn(shared, results.back())));
    }
    return results;
}

bool allEnded(const std::vector<std::shared_ptr<Result>>& results)
{
    return std::all_of(results.begin(), results.end(), [](auto& r) { return r->ended; });
}

TEST(SharedTaskTest, SeveralAwaitersShareOneRunAndAllGetTheValueOrTheError)
{
    for (bool fail : {false, true}) {
        auto work = std::make_shared<Work>();
        work->fail = fail;
        SharedTask<QString> shared(refresh(work));
        std::vector<TaskHandle> handles;
        auto results = startWaiters(shared, 3, handles);
        spinUntil([&] { return allEnded(results); });
        EXPECT_EQ(work->runs, 1);
        for (auto& result : results) {
            if (fail) {
                EXPECT_FALSE(result->value);
                EXPECT_EQ(result->error, QStringLiteral("The refresh failed."));
            } else {
                EXPECT_EQ(result->value, QStringLiteral("token-1"));
            }
        }
        // A late awaiter gets the same end at once, without a second run.
        auto late = std::make_shared<Result>();
        spawn(waitsOn(shared, late));
        spinUntil([&] { return late->ended; });
        // In the failing round both sides are empty optionals, so the comparison then says that
        // the late awaiter got no value either.
        EXPECT_EQ(late->value, results.front()->value);
        EXPECT_EQ(work->runs, 1);
    }
}

TEST(SharedTaskTest, ACancelledAwaiterLeavesAtOnceWithoutCancellingTheSharedWork)
{
    auto work = std::make_shared<Work>();
    SharedTask<QString> shared(refresh(work));
    std::vector<TaskHandle> handles;
    auto results = startWaiters(shared, 2, handles);
    QCoreApplication::processEvents(); // both are waiting
    handles[0].cancel();
    spinUntil([&] { return results[0]->ended; });
    // The first waiter has left while the 30 ms sleep goes on, so an end of the second one here
    // would mean that the cancellation had spread.
    EXPECT_FALSE(results[1]->ended);
    EXPECT_EQ(results[0]->error, QStringLiteral("The operation was cancelled."));

    spinUntil([&] { return results[1]->ended; });
    EXPECT_EQ(results[1]->value, QStringLiteral("token-1"));
    EXPECT_FALSE(work->sawCancel);
}

TEST(SharedTaskTest, CancelStopsTheSharedWorkForEveryAwaiter)
{
    auto work = std::make_shared<Work>();
    SharedTask<QString> shared(refresh(work));
    std::vector<TaskHandle> handles;
    auto results = startWaiters(shared, 2, handles);
    // Spawned bodies start on a later turn of the event loop, so this lets the waiters begin
    // before the work is cancelled.
    QCoreApplication::processEvents();
    shared.cancel();
    spinUntil([&] { return allEnded(results); });
    EXPECT_TRUE(work->sawCancel);
    EXPECT_TRUE(shared.isDone());
    for (auto& result : results) {
        EXPECT_EQ(result->error, QStringLiteral("The operation was cancelled."));
    }
}

TEST(SharedTaskTest, OwnedWorkOutlivesItsAwaitersScopeAndEndsWithItsOwner)
{
    // The awaiter's scope goes first: the work still runs to its end.
    auto work = std::make_shared<Work>();
    // Held by pointer so that the test can end the scope at a chosen moment with reset().
    auto owner = std::make_unique<TaskScope>();
    SharedTask<QString> shared(refresh(work), *owner);
    auto result = std::make_shared<Result>();
    {
        TaskScope waiter;
        waiter.spawn(waitsOn(shared, result));
        QCoreApplication::processEvents(); // waiting
    }
    spinUntil([&] { return shared.isDone(); });
    // The waiter's frame was destroyed with its scope, so neither its normal path nor its catch
    // block ran.
    EXPECT_FALSE(result->ended);
    EXPECT_FALSE(work->sawCancel);
    auto late = std::make_shared<Result>();
    spawn(waitsOn(shared, late));
    spinUntil([&] { return late->ended; });
    EXPECT_EQ(late->value, QStringLiteral("token-1"));

    // The owner goes first: the work is abandoned and its awaiters leave.
    SharedTask<QString> abandoned(refresh(work), *owner);
    std::vector<TaskHandle> handles;
    auto results = startWaiters(abandoned, 2, handles);
    QCoreApplication::processEvents(); // the work sleeps, both wait
    // These waiters were spawned outside the scope, so they outlive it and record the
    // cancellation, unlike the waiter above, which vanished with its own scope.
    owner.reset();
    spinUntil([&] { return allEnded(results); });
    for (auto& waiting : results) {
        EXPECT_EQ(waiting->error, QStringLiteral("The operation was cancelled."));
    }
    EXPECT_TRUE(abandoned.isDone());
}

} // namespace
} // namespace quorvel
