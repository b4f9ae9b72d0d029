#pragma once

#include <QIcon>
#include <QString>
#include <optional>

namespace quorvel {

// An application as the desktop shows it: the top-level window that was active, its process and names.
struct RunningApplication {
    // The window's id on the display server (on X11 the client window that _NET_ACTIVE_WINDOW names).
    quint64 window = 0;
    // 0 when the window does not tell its process.
    qint64 processId = 0;
    // The application's id: the class part of WM_CLASS on X11 (empty when the window has none).
    QString applicationId;
    // The name to show: the matching desktop entry's Name, else the class itself; empty when nothing is
    // known.
    QString name;

    // Whether this is one of this process's own windows.
    bool isThisProcess() const;
    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// The desktop's applications and their windows. Use it on the main thread.
class Workspace {
public:
    virtual ~Workspace() = default;

    // The application whose window is active now; nullopt when no window is active.
    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    // Whether the application's window still exists.
    virtual bool isRunning(const RunningApplication& application) const = 0;
    // Asks the window manager to activate the application's window. False when that cannot be asked (the
    // window is gone); true does not mean the window is already active: the window manager decides.
    virtual bool activate(const RunningApplication& application) = 0;
    // The application's icon from the icon theme (through its desktop entry); null when none is found.
    virtual QIcon applicationIcon(const QString& applicationId) const = 0;
};

} // namespace quorvel
