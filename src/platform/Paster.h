#pragma once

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
    // Posts Control+V (key down, then key up) to the focused window. False when nothing could be posted.
    virtual bool postPaste() = 0;
};

} // namespace quorvel
