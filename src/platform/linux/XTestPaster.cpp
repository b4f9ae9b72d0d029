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
