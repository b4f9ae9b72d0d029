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

namespace {

std::shared_ptr<TaskRoot>& currentRootSlot()
{
    thread_local std::shared_ptr<TaskRoot> root;
    return root;
}

} // namespace

const std::shared_ptr<TaskRoot>& currentTaskRoot()
{
    return currentRootSlot();
}

void TaskRoot::abandon()
{
    abandoned = true;
    if (!running) {
        destroyFrame();
    }
}

RunningRootScope::RunningRootScope(std::shared_ptr<TaskRoot> root)
    : m_root(std::move(root)), m_previous(std::exchange(currentRootSlot(), m_root)),
      m_wasRunning(m_root && m_root->running)
{
    if (m_root) {
        m_root->running = true;
    }
}

RunningRootScope::~RunningRootScope()
{
    currentRootSlot() = std::move(m_previous);
    if (m_root && !m_wasRunning) {
        m_root->running = false;
        if (m_root->abandoned) {
            m_root->destroyFrame();
        }
    }
}

void Suspension::resumeNow()
{
    if (!m_armed) {
        return;
    }
    m_armed = false;
    if (m_root && m_root->abandoned) {
        m_root->destroyFrame();
        return;
    }
    CurrentTokenScope scope(m_token);
    RunningRootScope running(m_root);
    m_handle.resume();
}

} // namespace quorvel::detail
