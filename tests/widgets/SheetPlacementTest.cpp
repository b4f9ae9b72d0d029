#include "widgets/SheetPlacement.h"

#include <QDebug>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Work areas and panels as the program lays them out: the panel along the bottom of the work area, 296 px
// high, 12 px in from each side; a dock at the top of the screen where the work area starts at 24.
TEST(SheetPlacementTest, TheSheetFitsBesideThePanelAndCoversItOnlyWhereNothingElseHoldsIt)
{
    const QSize preferred(560, 520);
    const QSize minimum(300, 350);
    struct Case {
        const char* name;
        QRect workArea;
        QRect panel;
        QRect sheet;
    };
    const Case cases[] = {
        {"room above for all of it", QRect(0, 0, 1280, 1024), QRect(12, 718, 1256, 296),
         QRect(359, 186, 560, 520)},
        {"less room above: it shrinks to the room", QRect(0, 0, 1280, 800), QRect(12, 494, 1256, 296),
         QRect(359, 0, 560, 482)},
        {"a dock at the top takes from the room", QRect(0, 24, 1280, 776), QRect(12, 494, 1256, 296),
         QRect(359, 24, 560, 458)},
        {"too little room above or below: the minimum, covering the panel's top", QRect(0, 0, 1280, 600),
         QRect(12, 294, 1256, 296), QRect(359, 0, 560, 350)},
        {"a panel at the top: below it", QRect(0, 24, 1280, 776), QRect(12, 34, 1256, 296),
         QRect(359, 342, 560, 458)},
        {"a panel at the top of a short screen: covering its bottom", QRect(0, 0, 1280, 600),
         QRect(12, 10, 1256, 296), QRect(359, 250, 560, 350)},
        {"a narrow second screen: as wide as its work area", QRect(1280, 0, 400, 700),
         QRect(1280, 394, 400, 296), QRect(1280, 0, 400, 382)},
    };
    for (const Case& c : cases) {
        const QRect sheet = SheetPlacement::place(c.panel, c.workArea, preferred, minimum);
        EXPECT_EQ(sheet, c.sheet) << c.name << " " << qPrintable(QDebug::toString(sheet));
        EXPECT_TRUE(c.workArea.contains(sheet)) << c.name;
        EXPECT_GE(sheet.height(), minimum.height()) << c.name;
    }
}

TEST(SheetPlacementTest, AWorkAreaSmallerThanTheMinimumStillHoldsTheWholeSheet)
{
    const QRect workArea(0, 0, 280, 300);
    const QRect sheet =
        SheetPlacement::place(QRect(0, 200, 280, 90), workArea, QSize(560, 520), QSize(300, 350));
    EXPECT_EQ(sheet, workArea);
}

} // namespace
} // namespace quorvel
