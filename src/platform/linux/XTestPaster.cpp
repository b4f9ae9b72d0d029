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

bool XTestPaster::keysReach(quint64 window) const
{
    if (!m_connection || window == 0) {
        return false;
    }
    auto* xcb = m_connection->xcb;
    const x11::Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr));
    if (!focus) {
        return false;
    }
    // Focus None discards the keys; PointerRoot sends them to whatever lies under the pointer. Otherwise the
    // focus window or one of its ancestors must be `window`: a client may give the focus to a child of its
    // own. The walk up ends at the root, whose parent is None; the bound only guards against a broken tree.
    constexpr int deepestNesting = 64;
    constexpr xcb_window_t pointerRoot = XCB_INPUT_FOCUS_POINTER_ROOT;
    xcb_window_t current = focus->focus;
    for (int level = 0; level < deepestNesting && current != XCB_NONE && current != pointerRoot; ++level) {
        if (current == window) {
            return true;
        }
        const x11::Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(xcb, xcb_query_tree(xcb, current), nullptr));
        if (!tree) {
            return false;
        }
        current = tree->parent;
    }
    return false;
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
