#pragma once

#include "platform/Workspace.h"

#include <QHash>
#include <QList>

namespace quorvel {

// An in-memory desktop for tests: the test says which application is in front; activate() brings a running
// application to the front unless the test makes activation fail.
class MemoryWorkspace : public Workspace {
public:
    std::optional<RunningApplication> frontmostApplication() const override { return m_frontmost; }
    bool isRunning(const RunningApplication& application) const override;
    bool activate(const RunningApplication& application) override;
    QIcon applicationIcon(const QString& applicationId) const override
    {
        return m_icons.value(applicationId);
    }

    // Puts `application` in front (and counts it as running); nullopt leaves no window active.
    void setFrontmost(std::optional<RunningApplication> application);
    void setActivationRefused(bool refused) { m_activationRefused = refused; }
    void setIcon(const QString& applicationId, const QIcon& icon) { m_icons.insert(applicationId, icon); }
    // Every application activate() was asked for, in order.
    const QList<RunningApplication>& activations() const { return m_activations; }

private:
    std::optional<RunningApplication> m_frontmost;
    QList<quint64> m_running;
    QList<RunningApplication> m_activations;
    QHash<QString, QIcon> m_icons;
    bool m_activationRefused = false;
};

} // namespace quorvel
