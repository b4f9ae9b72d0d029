/*
 * Turns a Qt key into an X keysym, by arithmetic for letters, printable ASCII and function keys,
 * and by a table for the rest. A key that matches none of these gives nullopt.
 */
#include "platform/linux/KeySymbols.h"

#include <X11/keysym.h>
#include <utility>

namespace quorvel::x11 {

std::optional<xcb_keysym_t> keysymForKey(Qt::Key key)
{
    // Must come before the ASCII range, which also contains the letters and would give upper-case
    // keysyms. Key_C: 0x43 - 0x41 + 0x61 = 0x63, the keysym of "c".
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return static_cast<xcb_keysym_t>(key - Qt::Key_A + XK_a);
    }
    // Qt names printable ASCII keys by their character, as X does.
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) {
        return static_cast<xcb_keysym_t>(key);
    }
    // Both sides number F1 to F35 without gaps, so F5 becomes XK_F1 + 4.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        return static_cast<xcb_keysym_t>(key - Qt::Key_F1 + XK_F1);
    }
    static constexpr std::pair<Qt::Key, xcb_keysym_t> named[] = {
        {Qt::Key_Escape, XK_Escape},
        {Qt::Key_Tab, XK_Tab},
        {Qt::Key_Backspace, XK_BackSpace},
        {Qt::Key_Return, XK_Return},
        {Qt::Key_Enter, XK_KP_Enter},
        {Qt::Key_Insert, XK_Insert},
        {Qt::Key_Delete, XK_Delete},
        {Qt::Key_Pause, XK_Pause},
        {Qt::Key_Print, XK_Print},
        {Qt::Key_Home, XK_Home},
        {Qt::Key_End, XK_End},
        {Qt::Key_Left, XK_Left},
        {Qt::Key_Up, XK_Up},
        {Qt::Key_Right, XK_Right},
        {Qt::Key_Down, XK_Down},
        {Qt::Key_PageUp, XK_Page_Up},
        {Qt::Key_PageDown, XK_Page_Down},
    };
    for (const auto& [qtKey, keysym] : named) {
        if (qtKey == key) {
            return keysym;
        }
    }
    return std::nullopt;
}

} // namespace quorvel::x11
