#include "runtime/Suspension.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace quorvel::detail {

void postToMain(std::function<void()> fn)
{
    if (auto app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    }
}

void Suspension::resumeLater(std::shared_ptr<Suspension> self)
{
    postToMain([self = std::move(self)] { self->resumeNow(); });
}

void Suspension::resumeNow()
{
    if (!m_armed) {
        return;
    }
    m_armed = false;
    CurrentTokenScope scope(m_token);
    m_handle.resume();
}

} // namespace quorvel::detail
