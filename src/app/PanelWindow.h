#pragma once

#include <QRect>

namespace quorvel {

// The clipboard panel's window as the delegate drives it: a frameless window that stays above the others on
// every desktop and takes the keyboard when it is shown.
class PanelWindow {
public:
    virtual ~PanelWindow() = default;

    virtual bool isShown() const = 0;
    // Whether the panel is shown and has the keyboard (not another window of the program, such as Settings).
    virtual bool hasKeyboardFocus() const = 0;
    // Moves the panel to `frame`, shows it, raises it and gives it the keyboard.
    virtual void present(const QRect& frame) = 0;
    // Raises the panel where it is and gives it the keyboard.
    virtual void bringToFront() = 0;
    virtual void orderOut() = 0;
    // Whether one of the program's windows has the keyboard.
    virtual bool applicationActive() const = 0;
    // Whether the panel was presented and the window system has not yet answered (with the keyboard, or with
    // any other change of the keyboard's window among the program's): a loss of the keyboard reported
    // meanwhile is about the time before the panel asked for it.
    virtual bool awaitsKeyboard() const = 0;
};

} // namespace quorvel
