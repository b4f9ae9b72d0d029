#pragma once

#include "runtime/AwaitSignal.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QException>
#include <QFuture>
#include <QFutureWatcher>
#include <QProcess>

namespace quorvel {

namespace detail {

template <typename T> class FutureAwaiter {
public:
    explicit FutureAwaiter(QFuture<T> future) : m_future(std::move(future)) {}

    bool await_ready() const { return m_future.isFinished(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_watcher = std::make_unique<QFutureWatcher<T>>();
        QObject::connect(m_watcher.get(), &QFutureWatcherBase::finished, m_wait.guard(),
                         [this] { m_wait.wake(); });
        m_watcher->setFuture(m_future);
        m_wait.suspend(handle);
    }
    T await_resume()
    {
        m_wait.finish();
        m_watcher.reset();
        if (!m_future.isFinished()) {
            throw CancellationError();
        }
        try {
            // Rethrows an exception the computation reported; a plain cancel has none.
            m_future.waitForFinished();
        } catch (const QUnhandledException& wrapped) {
            if (wrapped.exception()) {
                std::rethrow_exception(wrapped.exception());
            }
            throw;
        }
        if (m_future.isCanceled()) {
            throw CancellationError();
        }
        if constexpr (!std::is_void_v<T>) {
            return m_future.result();
        }
    }

private:
    QFuture<T> m_future;
    SignalWait m_wait;
    std::unique_ptr<QFutureWatcher<T>> m_watcher;
};

template <typename T> Task<T> waitForFuture(QFuture<T> future)
{
    co_return co_await FutureAwaiter<T>(std::move(future));
}

} // namespace detail

// Thrown by awaitFinished when the process did not start, crashed, or was destroyed while running.
class ProcessError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// Waits until `future` has finished and returns its result, or rethrows the exception it reported (the
// original one, not Qt's wrapper). A cancelled future, or a cancelled awaiting task, throws
// CancellationError; cancelling the task leaves the computation running.
template <typename T> Task<T> awaitFuture(QFuture<T> future)
{
    return detail::waitForFuture(std::move(future));
}

// Waits for the answer to an asynchronous D-Bus call and returns it: a reply or an error message, for the
// caller to read. Cancelling the awaiting task leaves at once with CancellationError.
Task<QDBusMessage> awaitReply(QDBusPendingCall call);

// How a process ended on its own.
struct ProcessExit {
    int exitCode = 0;
};

// Waits until a started process has exited and returns its exit code. Throws ProcessError when it failed
// to start, crashed or was destroyed first, CancellationError when the awaiting task is cancelled first
// (the process keeps running: kill it if it should not).
Task<ProcessExit> awaitFinished(QProcess* process);

} // namespace quorvel
