#pragma once

#include "platform/Workspace.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/linux/X11Connection.h"

namespace quorvel {

// The desktop's windows through the window manager's EWMH properties: _NET_ACTIVE_WINDOW for the window in
// front, its WM_CLASS as the application id, _NET_WM_PID for its process, and the matching desktop entry for
// its name and icon.
class X11Workspace : public Workspace {
public:
    // Needs a QGuiApplication; without X11 no window is ever in front.
    explicit X11Workspace(DesktopEntries entries = DesktopEntries());

    std::optional<RunningApplication> frontmostApplication() const override;
    bool isRunning(const RunningApplication& application) const override;
    bool activate(const RunningApplication& application) override;
    QIcon applicationIcon(const QString& applicationId) const override;

private:
    std::optional<x11::Connection> m_connection;
    mutable DesktopEntries m_entries;
};

} // namespace quorvel
