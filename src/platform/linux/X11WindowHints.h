#pragma once

#include <QtGlobal>

namespace quorvel::x11 {

// Asks the window manager to show the window on every virtual desktop (EWMH _NET_WM_DESKTOP 0xFFFFFFFF and
// the sticky state) above the other windows. Window managers drop these hints when a window is withdrawn,
// so call it before every mapping of the window; does nothing off X11.
void showOnAllDesktops(quintptr windowId);

// Whether a compositing manager runs on the default screen (it owns the selection _NET_WM_CM_S<screen>), so
// that translucent windows are drawn see-through. False off X11.
bool compositorRunning();

} // namespace quorvel::x11
