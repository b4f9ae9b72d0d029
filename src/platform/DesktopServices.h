#pragma once

#include "platform/HotKey.h"
#include "platform/LoginItem.h"
#include "platform/Pasteboard.h"
#include "platform/Paster.h"
#include "platform/SessionMonitor.h"
#include "platform/Workspace.h"

#include <memory>

namespace quorvel {

// The desktop services the tray program needs, built once by the program at start-up.
struct DesktopServices {
    std::unique_ptr<Pasteboard> pasteboard;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<HotKey> hotKey;
    std::unique_ptr<Paster> paster;
    std::unique_ptr<LoginItem> loginItem;
    std::unique_ptr<SessionMonitor> sessionMonitor;
};

// The desktop's own services (X11, logind over the system bus, XDG autostart). Needs a QGuiApplication. In a
// session that is not X11 the workspace knows no windows, and the hot key and the paster report that they
// are unavailable.
DesktopServices makeDesktopServices();

} // namespace quorvel
