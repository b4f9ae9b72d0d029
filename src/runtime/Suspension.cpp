#include "runtime/Suspension.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>

namespace quorvel::detail {

namespace {

// Whether postToMain() still hands calls to the application. A worker reads the application object and posts
// to it under the lock, so once closeMainPosting() has returned no worker is still inside the application.
struct MainPosting {
    std::mutex mutex;
    bool open = true;
};

MainPosting& mainPosting()
{
    // Never destroyed: a worker thread may still post while the statics of an ending process go.
    static auto* posting = new MainPosting;
    return *posting;
}

} // namespace

void postToMain(std::function<void()> fn)
{
    MainPosting& posting = mainPosting();
    std::lock_guard lock(posting.mutex);
    if (!posting.open) {
        return;
    }
    if (auto app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    }
}

void closeMainPosting()
{
    MainPosting& posting = mainPosting();
    std::lock_guard lock(posting.mutex);
    posting.open = false;
}

void openMainPosting()
{
    MainPosting& posting = mainPosting();
    std::lock_guard lock(posting.mutex);
    posting.open = true;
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
