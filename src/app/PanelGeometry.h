#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

namespace quorvel {

// Where the clipboard panel opens: along the bottom of the screen under the pointer, inside the screen's
// available area (without panels and docks).
struct PanelGeometry {
    static constexpr int sideInset = 12;
    static constexpr int bottomInset = 10;
    static constexpr int height = 296;

    // The panel's frame in a screen whose available area is `available` (Qt's coordinates, y downwards).
    static QRect frame(const QRect& available);

    // The index of the first screen (in the system's order) whose geometry holds `pointer`, else `primary`.
    static int screenUnderPointer(const QList<QRect>& screens, const QPoint& pointer, int primary);
};

} // namespace quorvel
