#include "platform/linux/XTestPaster.h"

#include "platform/linux/X11Keyboard.h"

#include <X11/keysym.h>
#include <xcb/xtest.h>

namespace quorvel {

XTestPaster::XTestPaster() : m_connection(x11::qtConnection())
{
    if (!m_connection) {
        return;
    }
    const x11::Reply<xcb_test_get_version_reply_t> version(xcb_test_get_version_reply(
        m_connection->xcb, xcb_test_get_version(m_connection->xcb, 2, 2), nullptr));
    if (!version) {
        m_connection.reset();
    }
}

bool XTestPaster::modifiersHeld() const
{
    if (!m_connection) {
        return false;
    }
    const auto state = x11::modifierState(m_connection->xcb, m_connection->root);
    return state && (*state & x11::modifierMasks(m_connection->xcb).held()) != 0;
}

namespace {

// Whether `ancestor` is `window` or one of the windows it lies in. The walk up ends at the root, whose parent
// is None; the bound only guards against a broken tree.
bool isWithin(xcb_connection_t* xcb, xcb_window_t window, xcb_window_t ancestor)
{
    constexpr int deepestNesting = 64;
    for (int level = 0; level < deepestNesting && window != XCB_NONE; ++level) {
        if (window == ancestor) {
            return true;
        }
        const x11::Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(xcb, xcb_query_tree(xcb, window), nullptr));
        if (!tree) {
            return false;
        }
        window = tree->parent;
    }
    return false;
}

} // namespace

bool XTestPaster::keysReach(quint64 window) const
{
    if (!m_connection || window == 0) {
        return false;
    }
    auto* xcb = m_connection->xcb;
    const x11::Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr));
    if (!focus || focus->focus == XCB_NONE) {
        return false; // the server discards the keys
    }
    // PointerRoot sends the keys to whatever lies under the pointer, which says nothing of the target: as
    // before this check, such a desktop is not held back.
    if (focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
        return true;
    }
    // The focus on the window or a child of its own (a client may focus a child), or on the frame the window
    // manager put around it (some focus the frame of a client that takes no input itself). A window of the
    // window manager's own elsewhere, which some take the focus to for a moment, is neither.
    const auto target = static_cast<xcb_window_t>(window);
    return isWithin(xcb, focus->focus, target) ||
           (focus->focus != m_connection->root && isWithin(xcb, target, focus->focus));
}

bool XTestPaster::postPaste()
{
    if (!m_connection) {
        return false;
    }
    auto* xcb = m_connection->xcb;
    const auto control = x11::keycodesFor(xcb, XK_Control_L);
    const auto v = x11::keycodesFor(xcb, XK_v);
    if (control.isEmpty() || v.isEmpty()) {
        return false;
    }
    const auto fake = [&](uint8_t type, xcb_keycode_t keycode) {
        xcb_test_fake_input(xcb, type, keycode, XCB_CURRENT_TIME, m_connection->root, 0, 0, 0);
    };
    fake(XCB_KEY_PRESS, control.first());
    fake(XCB_KEY_PRESS, v.first());
    fake(XCB_KEY_RELEASE, v.first());
    fake(XCB_KEY_RELEASE, control.first());
    xcb_flush(xcb);
    return true;
}

} // namespace quorvel
