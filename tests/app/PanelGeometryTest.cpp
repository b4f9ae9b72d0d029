#include "app/PanelGeometry.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(PanelGeometry, SitsAlongTheBottomOfTheAvailableAreaWithItsInsets)
{
    // A 1920x1080 screen with a 30-pixel panel at the top: available area from y 30, 1050 high.
    EXPECT_EQ(PanelGeometry::frame(QRect(0, 30, 1920, 1050)), QRect(12, 30 + 1050 - 10 - 296, 1896, 296));
    // A second screen to the right, with its own origin.
    EXPECT_EQ(PanelGeometry::frame(QRect(1920, 0, 1280, 1024)), QRect(1932, 1024 - 10 - 296, 1256, 296));
}

TEST(PanelGeometry, PicksTheFirstScreenUnderThePointerElseThePrimary)
{
    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    struct Case {
        QPoint pointer;
        int expected;
    };
    for (const Case& c : {Case{QPoint(100, 100), 0}, Case{QPoint(1920, 500), 1}, Case{QPoint(3199, 1023), 1},
                          Case{QPoint(2500, 1050), 0}, Case{QPoint(-5, 10), 0}}) {
        EXPECT_EQ(PanelGeometry::screenUnderPointer(screens, c.pointer, 0), c.expected)
            << c.pointer.x() << "," << c.pointer.y();
    }
    EXPECT_EQ(PanelGeometry::screenUnderPointer(screens, QPoint(5000, 5000), 1), 1);
}

} // namespace
} // namespace quorvel
