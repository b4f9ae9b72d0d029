#pragma once

#include <QtGlobal>

namespace quorvel::x11 {

// Asks the window manager to show the window on every virtual desktop (EWMH _NET_WM_DESKTOP 0xFFFFFFFF and
// the sticky state). Call after the native window exists and before it is first shown; does nothing off X11.
void showOnAllDesktops(quintptr windowId);

} // namespace quorvel::x11
