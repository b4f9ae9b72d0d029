/*
 * Lets a coroutine wait for a D-Bus reply or for a process to exit, turning Qt's signals into a
 * single resumption. Both awaiters skip suspension when the wait is already over; otherwise they
 * connect signals that wake a shared kind of wait object, then suspend on it. On resumption they
 * look at the call or process itself to tell completion from cancellation, so a result that has
 * arrived wins over a cancel.
 */
#include "runtime/QtAwaiters.h"

#include <QDBusPendingCallWatcher>

namespace quorvel {

namespace {

class ReplyAwaiter {
public:
    explicit ReplyAwaiter(QDBusPendingCall call) : m_call(std::move(call)) {}

    bool await_ready() const { return m_call.isFinished(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_watcher = std::make_unique<QDBusPendingCallWatcher>(m_call);
        QObject::connect(m_watcher.get(), &QDBusPendingCallWatcher::finished, m_wait.guard(),
                         [this] { m_wait.wake(); });
        m_wait.suspend(handle);
    }
    QDBusMessage await_resume()
    {
        m_wait.finish();
        m_watcher.reset();
        // Still unfinished here means the wake-up was not the watcher's. An error reply counts as
        // finished and is returned, not thrown.
        if (!m_call.isFinished()) {
            throw CancellationError();
        }
        return m_call.reply();
    }

private:
    QDBusPendingCall m_call;
    detail::SignalWait m_wait;
    std::unique_ptr<QDBusPendingCallWatcher> m_watcher;
};

Task<QDBusMessage> waitForReply(QDBusPendingCall call)
{
    co_return co_await ReplyAwaiter(std::move(call));
}

QString failureSentence(QProcess::ProcessError error)
{
    return error == QProcess::FailedToStart ? QStringLiteral("The helper program could not be started.")
                                            : QStringLiteral("The helper program stopped unexpectedly.");
}

class ProcessAwaiter {
public:
    explicit ProcessAwaiter(QPointer<QProcess> process) : m_process(std::move(process)) {}

    // A process that has already stopped will not emit its signals again, so waiting for them
    // could hang. A null one goes straight to the ProcessError in await_resume.
    bool await_ready() const { return !m_process || m_process->state() == QProcess::NotRunning; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QObject::connect(m_process.data(), &QProcess::finished, m_wait.guard(), [this] {
            m_ended = true;
            m_wait.wake();
        });
        // A failed start emits no finished signal. Other errors, such as a failed write, leave the
        // process running and must not end the wait.
        QObject::connect(m_process.data(), &QProcess::errorOccurred, m_wait.guard(),
                         [this](QProcess::ProcessError error) {
                             if (error == QProcess::FailedToStart || error == QProcess::Crashed) {
                                 m_ended = true;
                                 m_wait.wake();
                             }
                         });
        // m_ended stays false here, as the QPointer is null by now and await_resume tests that
        // first.
        QObject::connect(m_process.data(), &QObject::destroyed, m_wait.guard(), [this] { m_wait.wake(); });
        m_wait.suspend(handle);
    }
    ProcessExit await_resume()
    {
        m_wait.finish();
        if (!m_process) {
            throw ProcessError(QStringLiteral("The helper program ended before it could finish."));
        }
        if (!m_ended && m_process->state() != QProcess::NotRunning) {
            throw CancellationError();
        }
        // A plain non-zero exit is no failure: exit code 3 is returned as 3.
        if (m_process->error() == QProcess::FailedToStart || m_process->exitStatus() == QProcess::CrashExit) {
            throw ProcessError(failureSentence(m_process->error()));
        }
        return {m_process->exitCode()};
    }

private:
    QPointer<QProcess> m_process;
    detail::SignalWait m_wait;
    bool m_ended = false;
};

Task<ProcessExit> waitForProcess(QPointer<QProcess> process)
{
    co_return co_await ProcessAwaiter(std::move(process));
}

} // namespace

Task<QDBusMessage> awaitReply(QDBusPendingCall call)
{
    return waitForReply(std::move(call));
}

Task<ProcessExit> awaitFinished(QProcess* process)
{
    // The QPointer is made during the call, so a process destroyed before the wait begins reads as
    // null instead of dangling.
    return waitForProcess(QPointer<QProcess>(process));
}

} // namespace quorvel
