/*
 * Tracks running windows and the application in front; activate() brings an application forward
 * unless activation is refused or its window is not running.
 */
#include "platform/MemoryWorkspace.h"

namespace quorvel {

bool MemoryWorkspace::isRunning(const RunningApplication& application) const
{
    return m_running.contains(application.window);
}

bool MemoryWorkspace::activate(const RunningApplication& application)
{
    // Recorded before the checks, so failed attempts are listed too.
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

} // namespace quorvel
