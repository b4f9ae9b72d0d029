#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>

class QWidget;

namespace quorvel {

// Where a window of the program opens: wholly inside the work area of its screen (the screen without docks
// and panels), its title bar included, so that it can always be moved and its buttons reached. It takes the
// size it would like where the work area holds it, else what the work area holds, and keeps its minimum
// where the work area allows that; a window made smaller than its content scrolls its content.
struct WindowFit {
    // The window's own area (decoration left out) for a window that would like `preferred` and needs
    // `minimum` (both without decoration), framed by `decoration`, with its frame centred on `centre` and
    // pushed wholly inside `workArea`. All in screen coordinates.
    static QRect place(const QRect& workArea, const QMargins& decoration, QSize preferred, QSize minimum,
                       QPoint centre);

    // Sizes and places the top-level `window` by `place`, in the work area of its screen: centred on the
    // window it belongs to while that is shown, else on the work area. Its minimum size becomes `minimum`
    // as far as the work area holds it. Once the window manager has framed the window, it is placed again
    // with its real decoration.
    static void fit(QWidget& window, QSize preferred, QSize minimum);

    // Puts `window` where `placement` says (it gets the window's decoration and returns the window's own
    // area; an empty one leaves the window where it is), now and once more when the window manager has
    // framed the window with a decoration other than the one counted. A window the user moved after that
    // stays where it was moved. A later call replaces the earlier placement.
    static void placeNowAndOnceFramed(QWidget& window, std::function<QRect(const QMargins&)> placement);

    // The decoration around `window`: the window manager's once it has framed the window, until then a
    // title bar's height at the top, so that a window pushed against the top of the work area keeps its
    // title bar on screen.
    static QMargins decoration(const QWidget& window);
    // The available area (without docks and panels) of the screen `window` is on, or of the primary screen;
    // empty without a screen.
    static QRect workArea(const QWidget& window);
};

} // namespace quorvel
