/*
 * Suspends a coroutine until a timer fires, or just until a later turn of the event loop. A
 * sleep's timer and its cancellation both post a resumption of one Suspension, which acts on the
 * first and ignores the other. Waking therefore does not say why; the token is checked for that.
 */
#include "runtime/Sleep.h"

#include "runtime/Suspension.h"

#include <QTimer>

namespace quorvel {

namespace {

class SleepAwaiter {
public:
    explicit SleepAwaiter(std::chrono::milliseconds duration) : m_duration(duration) {}
    SleepAwaiter(const SleepAwaiter&) = delete;
    SleepAwaiter& operator=(const SleepAwaiter&) = delete;
    ~SleepAwaiter()
    {
        m_registration.reset();
        // A resumption may still be posted when the frame is destroyed mid-sleep; disarmed, it
        // does nothing. Null if the wait never suspended.
        if (m_suspension) {
            m_suspension->disarm();
        }
    }

    bool await_ready() const { return isCancelled(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_suspension = detail::Suspension::create(handle);
        m_timer = std::make_unique<QTimer>();
        m_timer->setSingleShot(true);
        // A coarse timer may fire up to 5 % early; a sleep (the Vault's auto-lock among them) must not end
        // before its time.
        m_timer->setTimerType(Qt::PreciseTimer);
        // Posted rather than resumed here, because await_resume() deletes the timer, which would
        // still be emitting.
        QObject::connect(m_timer.get(), &QTimer::timeout,
                         [suspension = m_suspension] { detail::Suspension::resumeLater(suspension); });
        m_timer->start(m_duration);
        m_registration = detail::wakeOnCancel(m_suspension);
    }
    void await_resume()
    {
        m_registration.reset();
        m_timer.reset();
        // Throws also when the timer fired first but the token was cancelled before the posted
        // resumption ran.
        checkCancellation();
    }

private:
    std::chrono::milliseconds m_duration;
    std::shared_ptr<detail::Suspension> m_suspension;
    std::unique_ptr<QTimer> m_timer;
    CancellationRegistration m_registration;
};

class YieldAwaiter {
public:
    YieldAwaiter() = default;
    YieldAwaiter(const YieldAwaiter&) = delete;
    YieldAwaiter& operator=(const YieldAwaiter&) = delete;
    ~YieldAwaiter()
    {
        if (m_suspension) {
            m_suspension->disarm();
        }
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_suspension = detail::Suspension::create(handle);
        // Already posted, so a cancellation would have nothing to speed up.
        detail::Suspension::resumeLater(m_suspension);
    }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<detail::Suspension> m_suspension;
};

} // namespace

Task<void> sleepFor(std::chrono::milliseconds duration)
{
    co_await SleepAwaiter(duration);
}

Task<void> yieldNow()
{
    co_await YieldAwaiter();
}

} // namespace quorvel
