#pragma once

#include <QList>
#include <optional>
#include <xcb/xcb.h>

namespace quorvel::x11 {

// Which modifier bits of a key event's state stand for which keys, as the server's modifier map says now
// (Super and NumLock move between Mod2..Mod5 with the keyboard setup).
struct ModifierMasks {
    uint16_t shift = XCB_MOD_MASK_SHIFT;
    uint16_t control = XCB_MOD_MASK_CONTROL;
    uint16_t alt = XCB_MOD_MASK_1;
    uint16_t super = XCB_MOD_MASK_4;
    uint16_t capsLock = XCB_MOD_MASK_LOCK;
    uint16_t numLock = XCB_MOD_MASK_2;

    // The modifiers a user holds on purpose (not the lock keys).
    uint16_t held() const { return shift | control | alt | super; }
};

ModifierMasks modifierMasks(xcb_connection_t* connection);

// The keycodes that produce `keysym` on the current keyboard; empty when none does.
QList<xcb_keycode_t> keycodesFor(xcb_connection_t* connection, xcb_keysym_t keysym);

// The modifier bits currently held on the server's keyboard (core state, lock keys included).
std::optional<uint16_t> modifierState(xcb_connection_t* connection, xcb_window_t root);

} // namespace quorvel::x11
