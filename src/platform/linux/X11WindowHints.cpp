#include "platform/linux/X11WindowHints.h"

#include "platform/linux/X11Connection.h"

namespace quorvel::x11 {

void showOnAllDesktops(quintptr windowId)
{
    const std::optional<Connection> connection = qtConnection();
    if (!connection) {
        return;
    }
    const auto window = xcb_window_t(windowId);
    const quint32 allDesktops = 0xFFFFFFFF;
    xcb_change_property(connection->xcb, XCB_PROP_MODE_REPLACE, window,
                        atom(connection->xcb, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    // Appended to the states Qt sets itself (above, skip taskbar) when it maps the window.
    const xcb_atom_t sticky = atom(connection->xcb, "_NET_WM_STATE_STICKY");
    xcb_change_property(connection->xcb, XCB_PROP_MODE_APPEND, window, atom(connection->xcb, "_NET_WM_STATE"),
                        XCB_ATOM_ATOM, 32, 1, &sticky);
    xcb_flush(connection->xcb);
}

} // namespace quorvel::x11
