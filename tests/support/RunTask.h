#pragma once

#include "runtime/Outcome.h"
#include "runtime/Spawn.h"
#include "runtime/Task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <source_location>
#include <stdexcept>
#include <string>

namespace quorvel {

namespace testing_detail {

template <typename T> struct RunState {
    detail::Outcome<T> outcome;
    QEventLoop* loop = nullptr;
};

template <typename T> Task<void> runAndKeep(Task<T> task, std::shared_ptr<RunState<T>> state)
{
    state->outcome = co_await detail::settle(std::move(task));
    if (state->loop) {
        state->loop->quit();
    }
}

} // namespace testing_detail

// How long a test waits for a task or a condition before it fails: a bound for a hang, never a wait of a
// passing test. Generous, as a sanitizer build on a loaded two-core machine writes a 36 MB record slowly.
inline constexpr std::chrono::milliseconds defaultTestLimit = std::chrono::seconds(60);

// Spawns `task` and spins the main event loop until it ends, then returns its value or rethrows its
// exception. When `limit` passes first, the task is cancelled and std::runtime_error is thrown (the test
// fails).
template <typename T> T runUntilDone(Task<T> task, std::chrono::milliseconds limit = defaultTestLimit)
{
    auto state = std::make_shared<testing_detail::RunState<T>>();
    QEventLoop loop;
    state->loop = &loop;
    auto handle = spawn(testing_detail::runAndKeep(std::move(task), state));
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    state->loop = nullptr;
    if (!state->outcome.isSet()) {
        handle.cancel();
        throw std::runtime_error("runUntilDone: the task did not finish within " +
                                 std::to_string(limit.count()) + " ms");
    }
    return state->outcome.take();
}

// Spawns `task` and returns where its outcome lands once it has ended (empty until then), for tests that
// run several tasks at once or look at the world while one waits. Spin the event loop to let it run.
template <typename T> std::shared_ptr<detail::Outcome<T>> startTask(Task<T> task)
{
    auto state = std::make_shared<testing_detail::RunState<T>>();
    spawn(testing_detail::runAndKeep(std::move(task), state));
    return std::shared_ptr<detail::Outcome<T>>(state, &state->outcome);
}

// Spins the main event loop until `condition` holds; throws std::runtime_error when `limit` passes first,
// naming the line that waited, so that a wait among several in one test tells which one gave up.
inline void spinUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = defaultTestLimit,
                      std::source_location where = std::source_location::current())
{
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick; // wakes the wait below, so that a condition set by another thread is seen
    tick.start(2);
    while (!condition()) {
        if (elapsed.hasExpired(limit.count())) {
            throw std::runtime_error("spinUntil: the condition did not hold within " +
                                     std::to_string(limit.count()) + " ms (waiting at " + where.file_name() +
                                     ":" + std::to_string(where.line()) + ")");
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

} // namespace quorvel
