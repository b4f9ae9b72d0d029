/*
 * Puts window manager hints on a window and asks the X server whether a compositor runs, both over
 * the connection Qt already uses. Each public function fetches that connection afresh and gives up
 * quietly when there is none. No state is kept between calls.
 */
#include "platform/linux/X11WindowHints.h"

#include "platform/linux/X11Connection.h"

namespace quorvel::x11 {

namespace {

// The number of the screen whose root window Qt uses.
int screenNumber(const Connection& connection)
{
    // The setup lists the screens in order, so counting roots up to the matching one gives its
    // number; 0 stands when no root matches.
    int number = 0;
    for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection.xcb)); roots.rem;
         xcb_screen_next(&roots), ++number) {
        if (roots.data->root == connection.root) {
            return number;
        }
    }
    return 0;
}

} // namespace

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
    // Qt merges its own states (above, skip taskbar) into these when it maps the window.
    const xcb_atom_t states[] = {atom(connection->xcb, "_NET_WM_STATE_STICKY"),
                                 atom(connection->xcb, "_NET_WM_STATE_ABOVE")};
    xcb_change_property(connection->xcb, XCB_PROP_MODE_REPLACE, window,
                        atom(connection->xcb, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 2, states);
    // The property changes wait for no reply, so without a flush they could sit in xcb's buffer
    // after the window is mapped.
    xcb_flush(connection->xcb);
}

bool compositorRunning()
{
    const std::optional<Connection> connection = qtConnection();
    if (!connection) {
        return false;
    }
    // Screen 0 gives _NET_WM_CM_S0.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber(*connection));
    const xcb_atom_t selection = atom(connection->xcb, name.constData());
    const Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        connection->xcb, xcb_get_selection_owner(connection->xcb, selection), nullptr));
    return owner && owner->owner != XCB_NONE;
}

} // namespace quorvel::x11
