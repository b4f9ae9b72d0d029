#include "platform/MemoryWorkspace.h"

namespace quorvel {

bool MemoryWorkspace::isRunning(const RunningApplication& application) const
{
    return m_running.contains(application.window);
}

bool MemoryWorkspace::activate(const RunningApplication& application)
{
    m_activations.append(application);
    if (m_activationRefused || !isRunning(application)) {
        return false;
    }
    m_frontmost = application;
    return true;
}

void MemoryWorkspace::setFrontmost(std::optional<RunningApplication> application)
{
    if (application && !m_running.contains(application->window)) {
        m_running.append(application->window);
    }
    m_frontmost = std::move(application);
}

void MemoryWorkspace::quit(const RunningApplication& application)
{
    m_running.removeAll(application.window);
    if (m_frontmost && m_frontmost->window == application.window) {
        m_frontmost.reset();
    }
}

} // namespace quorvel
