#include "app/PanelGeometry.h"

namespace quorvel {

QRect PanelGeometry::frame(const QRect& available)
{
    const int left = available.x() + sideInset;
    // QRect::bottom() is the last row inside the area, so the row below it is y() + height().
    const int top = available.y() + available.height() - bottomInset - height;
    return QRect(left, top, available.width() - 2 * sideInset, height);
}

int PanelGeometry::screenUnderPointer(const QList<QRect>& screens, const QPoint& pointer, int primary)
{
    for (int index = 0; index < screens.size(); ++index) {
        if (screens[index].contains(pointer)) {
            return index;
        }
    }
    return primary;
}

} // namespace quorvel
