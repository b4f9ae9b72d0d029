#include "app/AfterFirstFrame.h"

#include <QEvent>
#include <QWindow>

namespace quorvel {

void AfterFirstFrame::run(QWindow* window, QObject* context, std::chrono::milliseconds limit,
                          std::function<void()> action)
{
    if (!window || !window->isVisible() || window->isExposed()) {
        QTimer::singleShot(0, context, std::move(action));
        return;
    }
    new AfterFirstFrame(*window, context, limit, std::move(action)); // owned by `context`, gone once fired
}

AfterFirstFrame::AfterFirstFrame(QWindow& window, QObject* context, std::chrono::milliseconds limit,
                                 std::function<void()> action)
    : QObject(context), m_action(std::move(action))
{
    window.installEventFilter(this);
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, &AfterFirstFrame::fire);
    m_limit.start(limit);
}

bool AfterFirstFrame::eventFilter(QObject* watched, QEvent* event)
{
    const bool drawn = event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed();
    if (drawn || event->type() == QEvent::Hide) {
        watched->removeEventFilter(this);
        // Queued, so that it comes after the drawing this exposure is about to start, and after the
        // updates already posted for the window.
        QTimer::singleShot(0, this, &AfterFirstFrame::fire);
    }
    return QObject::eventFilter(watched, event);
}

void AfterFirstFrame::fire()
{
    if (!m_action) {
        return;
    }
    m_limit.stop();
    std::exchange(m_action, {})();
    deleteLater();
}

} // namespace quorvel
