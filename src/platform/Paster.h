#pragma once

#include <QtGlobal>

namespace quorvel {

// Synthetic paste into the window that has the keyboard. Use it on the main thread.
class Paster {
public:
    virtual ~Paster() = default;

    // Whether this program may post key events at all. Always true on X11 (there is no permission to grant);
    // false in a Wayland session.
    virtual bool isAvailable() const = 0;
    // Whether the user holds Shift, Control, Alt or Super now.
    virtual bool modifiersHeld() const = 0;
    // Whether key events posted now would reach `window` (on X11 a client window): the keyboard focus is on
    // it, on a window inside it or on the frame around it (where the server sends keys to the window under
    // the pointer, this cannot tell and says yes). A window manager can move the focus for a moment (to a
    // window of its own) while the active window it names stays the same; keys posted then are lost.
    virtual bool keysReach(quint64 window) const = 0;
    // Posts Control+V (key down, then key up) to the focused window. False when nothing could be posted.
    virtual bool postPaste() = 0;
};

} // namespace quorvel
