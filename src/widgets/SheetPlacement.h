#pragma once

#include <QRect>
#include <QSize>

namespace quorvel {

// Where a resizable sheet of the panel goes: beside the panel (above it first, else below it), so that the
// panel's header and cards stay in sight, as large as it likes up to what the room there holds, and no
// smaller than its minimum. Where neither side holds the minimum, the sheet takes its minimum height on the
// side where it covers the least of the panel. Always wholly inside the work area.
struct SheetPlacement {
    // Between the sheet and the panel, as the panel's other sheets keep.
    static constexpr int gap = 12;

    // All rectangles and sizes are frames (window decoration included), in screen coordinates: `panel` is
    // the panel's frame, `workArea` the available area of the panel's screen.
    static QRect place(const QRect& panel, const QRect& workArea, const QSize& preferred,
                       const QSize& minimum);
};

} // namespace quorvel
