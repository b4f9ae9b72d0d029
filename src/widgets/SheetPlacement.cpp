#include "widgets/SheetPlacement.h"

#include <algorithm>
#include <array>

namespace quorvel {

namespace {

// The rows of the work area above and below the panel, gap left out; empty where there is none.
QRect roomAbove(const QRect& panel, const QRect& workArea)
{
    return QRect(workArea.left(), workArea.top(), workArea.width(),
                 std::max(0, panel.top() - SheetPlacement::gap - workArea.top()));
}

QRect roomBelow(const QRect& panel, const QRect& workArea)
{
    const int top = panel.bottom() + 1 + SheetPlacement::gap;
    return QRect(workArea.left(), top, workArea.width(), std::max(0, workArea.bottom() + 1 - top));
}

// `size` centred on the panel's middle, against its top edge (`above`) or its bottom edge, pushed inside
// `workArea`.
QRect against(const QRect& panel, const QRect& workArea, const QSize& size, bool above)
{
    const int left = panel.center().x() - size.width() / 2;
    const int top =
        above ? panel.top() - SheetPlacement::gap - size.height() : panel.bottom() + 1 + SheetPlacement::gap;
    QRect sheet(QPoint(left, top), size);
    sheet.moveLeft(std::clamp(sheet.left(), workArea.left(), workArea.right() + 1 - sheet.width()));
    sheet.moveTop(std::clamp(sheet.top(), workArea.top(), workArea.bottom() + 1 - sheet.height()));
    return sheet;
}

int coveredRows(const QRect& sheet, const QRect& panel)
{
    const QRect covered = sheet.intersected(panel);
    return covered.isEmpty() ? 0 : covered.height();
}

} // namespace

QRect SheetPlacement::place(const QRect& panel, const QRect& workArea, const QSize& preferred,
                            const QSize& minimum)
{
    // Never larger than the work area, so that whatever else gives, the sheet stays wholly on screen.
    const QSize largest = preferred.expandedTo(minimum).boundedTo(workArea.size());
    const QSize smallest = minimum.boundedTo(largest);
    for (const bool above : {true, false}) {
        const QRect room = above ? roomAbove(panel, workArea) : roomBelow(panel, workArea);
        if (room.height() >= smallest.height()) {
            return against(panel, workArea, QSize(largest.width(), std::min(largest.height(), room.height())),
                           above);
        }
    }
    // Neither side holds even the minimum: the sheet at its minimum height covers part of the panel, on the
    // side where it covers fewer of its rows (above when both cover as much).
    const QSize size(largest.width(), smallest.height());
    const QRect over = against(panel, workArea, size, true);
    const QRect under = against(panel, workArea, size, false);
    return coveredRows(under, panel) < coveredRows(over, panel) ? under : over;
}

} // namespace quorvel
