/*
 * Awaits Qt signals, futures and processes from coroutines and checks both the value of a normal
 * end and the exception of an abnormal one. The event has to come at a chosen moment: before the
 * await, during it through a zero timer that fires once the event loop turns, or after a yield
 * that lets the waiting task connect first. Shared slots carry results out of the spawned tasks.
 */
#include "runtime/QtAwaiters.h"
#include "runtime/AwaitSignal.h"
#include "runtime/Sleep.h"
#include "support/RunTask.h"
#include "support/ThrownSentence.h"

#include <gtest/gtest.h>

#include <QPromise>
#include <QTimer>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Signals with no, one and two arguments, as the shape of the result depends on the count: a
// single argument comes back as itself, two come back as a tuple.
class Emitter : public QObject {
    Q_OBJECT
signals:
    void nothing();
    void one(const QString& text);
    void two(int number, const QString& text);
};

// Starts `wait`, lets it connect, calls `emitting`, and returns what the wait returned.
template <typename T> T awaitAround(Task<T> wait, const std::function<void()>& emitting)
{
    auto kept = std::make_shared<std::optional<T>>();
    // Captures nothing and takes its data as parameters, which are kept in the coroutine's frame;
    // the frame may therefore outlive the lambda.
    auto keep = [](Task<T> inner, std::shared_ptr<std::optional<T>> into) -> Task<void> {
        into->emplace(co_await std::move(inner));
    };
    TaskHandle handle = spawn(keep(std::move(wait), kept));
    // Gives the spawned task a turn to reach its await. A signal emitted before the connection
    // exists would be lost and the spin below would not end normally.
    runUntilDone(yieldNow());
    emitting();
    spinUntil([&] { return handle.isDone(); });
    EXPECT_FALSE(handle.error());
    return kept->value();
}

TEST(AwaitSignalTest, ReturnsTheArgumentsOfTheNextEmission)
{
    Emitter emitter;
    EXPECT_EQ(awaitAround(awaitSignal(&emitter, &Emitter::one),
                          [&] {
                              emit emitter.one(QStringLiteral("first"));
                              emit emitter.one(QStringLiteral("second"));
                          }),
              QStringLiteral("first"));
    EXPECT_EQ(awaitAround(awaitSignal(&emitter, &Emitter::two),
                          [&] { emit emitter.two(2, QStringLiteral("two")); }),
              std::make_tuple(2, QStringLiteral("two")));
}

TEST(AwaitSignalTest, ASenderDestroyedBeforeOrDuringTheWaitEndsItWithAnError)
{
    auto emitter = std::make_unique<Emitter>();
    // The timer fires only when the event loop runs, so the emitter is destroyed after the wait
    // below has begun.
    QTimer::singleShot(0, [&] { emitter.reset(); });
    EXPECT_THROW(runUntilDone(awaitSignal(emitter.get(), &Emitter::one)), SenderDestroyedError);

    auto gone = std::make_unique<Emitter>();
    auto wait = awaitSignal(gone.get(), &Emitter::nothing);
    gone.reset(); // between making the Task and awaiting it
    EXPECT_THROW(runUntilDone(std::move(wait)), SenderDestroyedError);
}

Task<void> waitsForSignal(Emitter* emitter, std::shared_ptr<bool> resumed)
{
    co_await awaitSignal(emitter, &Emitter::nothing);
    *resumed = true;
}

TEST(AwaitSignalTest, ACancelledWaitLeavesAndALaterEmissionReachesNobody)
{
    Emitter emitter;
    auto resumed = std::make_shared<bool>(false);
    TaskHandle handle = spawn(waitsForSignal(&emitter, resumed));
    runUntilDone(yieldNow());
    handle.cancel();
    spinUntil([&] { return handle.isDone(); });
    // The emission and the extra turn after it give a connection wrongly left behind the chance to
    // resume the task.
    emit emitter.nothing();
    runUntilDone(yieldNow());
    EXPECT_FALSE(*resumed);
    EXPECT_TRUE(handle.error());
}

TEST(AwaitFutureTest, ResultsErrorsAndCancelsOfAFuture)
{
    QPromise<int> promise;
    QTimer::singleShot(0, [&] {
        promise.start();
        promise.addResult(42);
        promise.finish();
    });
    EXPECT_EQ(runUntilDone(awaitFuture(promise.future())), 42);

    // Unlike the first future, this one and the cancelled one have finished before they are
    // awaited, so no later notification can be what ends the wait.
    QPromise<int> failing;
    failing.start();
    failing.setException(std::make_exception_ptr(AppError::message(QStringLiteral("Worker failed."))));
    failing.finish();
    EXPECT_EQ(thrownSentence([&] { runUntilDone(awaitFuture(failing.future())); }),
              QStringLiteral("Worker failed."));

    QPromise<void> cancelled;
    cancelled.start();
    cancelled.future().cancel();
    cancelled.finish();
    EXPECT_THROW(runUntilDone(awaitFuture(cancelled.future())), CancellationError);
}

TEST(AwaitFinishedTest, ExitCodesAndProcessesThatNeverRan)
{
    QProcess exits;
    exits.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")});
    // A nonzero exit code is a result, not an error; ProcessError is for a process that failed to
    // start or, as below, was killed.
    EXPECT_EQ(runUntilDone(awaitFinished(&exits)).exitCode, 3);

    QProcess missing;
    missing.start(QStringLiteral("/nonexistent/quorvel-helper"));
    EXPECT_THROW(runUntilDone(awaitFinished(&missing)), ProcessError);

    QProcess crashes;
    // The shell expands $$ to its own process id and kills itself, so it ends by a signal and has
    // no exit code to return.
    crashes.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("kill -9 $$")});
    EXPECT_THROW(runUntilDone(awaitFinished(&crashes)), ProcessError);
}

} // namespace
} // namespace quorvel

#include "QtAwaitersTest.moc"
