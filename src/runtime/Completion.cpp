/*
 * Lets a coroutine wait for a Completion, optionally bounded by a timer and by cancellation. All
 * three sources wake the same Suspension, so await_resume() works out from the state which one
 * applies.
 */
#include "runtime/Completion.h"

#include <QTimer>

namespace quorvel::detail {

Completion::Awaiter::Awaiter(std::shared_ptr<Completion> completion, bool leaveOnCancel,
                             std::optional<std::chrono::milliseconds> limit)
    : m_completion(std::move(completion)), m_leaveOnCancel(leaveOnCancel), m_limit(limit)
{
}

Completion::Awaiter::Awaiter(Awaiter&&) noexcept = default;

Completion::Awaiter::~Awaiter()
{
    m_registration.reset();
    if (m_suspension) {
        m_suspension->disarm();
    }
}

void Completion::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    m_suspension = Suspension::create(handle);
    m_completion->addWaiter(m_suspension);
    if (m_limit) {
        startLimit();
    }
    if (m_leaveOnCancel) {
        m_registration = wakeOnCancel(m_suspension);
    }
}

void Completion::Awaiter::startLimit()
{
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    // Captures the suspension rather than the awaiter, which the handler therefore never touches.
    QObject::connect(m_timer.get(), &QTimer::timeout,
                     [suspension = m_suspension] { Suspension::resumeLater(suspension); });
    m_timer->start(*m_limit);
}

bool Completion::Awaiter::await_resume()
{
    m_registration.reset();
    m_timer.reset();
    // Checked first, so a finished event beats a limit or cancellation that came before the
    // resume. Otherwise, a passed 500 ms limit yields false, unless the task is cancelled too,
    // which throws.
    if (m_completion->isDone()) {
        return true;
    }
    // Woken early: by the limit, or by a cancellation (the only early wake-up when there is no limit).
    if (!m_limit || isCancelled()) {
        throw CancellationError();
    }
    return false;
}

} // namespace quorvel::detail
