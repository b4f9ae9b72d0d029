#include "widgets/WindowFit.h"

#include <QApplication>
#include <QDebug>
#include <QDialog>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Screens as users have them: 800 × 600, a 1920 × 1080 laptop at 150 % (1280 × 720) with a panel at the
// top, a large second screen; a title bar of 24 px, or a window manager's whole frame.
TEST(WindowFitTest, TheWindowAndItsTitleBarLieInsideTheWorkArea)
{
    const QMargins titleBar(0, 24, 0, 0);
    struct Case {
        const char* name;
        QRect workArea;
        QMargins decoration;
        QSize preferred;
        QSize minimum;
        QPoint centre;
        QRect window;
    };
    const Case cases[] = {
        {"Settings on 800 × 600: as high as the screen less the title bar", QRect(0, 0, 800, 600), titleBar,
         QSize(640, 720), QSize(300, 200), QPoint(399, 299), QRect(80, 24, 640, 576)},
        {"Settings at 1280 × 720 under a top panel, framed all round", QRect(0, 30, 1280, 690),
         QMargins(4, 26, 4, 4), QSize(640, 720), QSize(300, 200), QPoint(639, 374), QRect(320, 56, 640, 660)},
        {"the file preview on a large second screen: its own size, centred", QRect(1920, 0, 1920, 1080),
         titleBar, QSize(900, 700), QSize(100, 100), QPoint(2879, 539), QRect(2430, 202, 900, 700)},
        {"Files above a dock: less than its minimum where the screen has less", QRect(0, 0, 800, 560),
         titleBar, QSize(700, 650), QSize(600, 540), QPoint(399, 279), QRect(50, 24, 700, 536)},
        {"a sheet centred on a window near the corner is pushed inside", QRect(0, 0, 1280, 720), titleBar,
         QSize(560, 520), QSize(300, 300), QPoint(1200, 100), QRect(720, 24, 560, 520)},
        {"a minimum above the preferred size wins", QRect(0, 0, 1280, 720), titleBar, QSize(400, 300),
         QSize(460, 420), QPoint(639, 359), QRect(410, 162, 460, 420)},
    };
    for (const Case& c : cases) {
        const QRect window = WindowFit::place(c.workArea, c.decoration, c.preferred, c.minimum, c.centre);
        EXPECT_EQ(window, c.window) << c.name << " " << qPrintable(QDebug::toString(window));
        EXPECT_TRUE(c.workArea.contains(window.marginsAdded(c.decoration))) << c.name;
    }
}

QRect frameOf(const QWidget& window)
{
    return window.geometry().marginsAdded(WindowFit::decoration(window));
}

// On the test screen (800 × 600): a window larger than the screen, whose least size is too, opens inside
// it with its frame, at the least size the screen allows, also once it is framed; a dialog opens centred on
// its window.
TEST(WindowFitTest, AWindowOpensInsideItsScreensWorkAreaCentredOnItsOwner)
{
    QWidget window;
    const QRect area = WindowFit::workArea(window);
    ASSERT_FALSE(area.isEmpty());
    WindowFit::fit(window, area.size() + QSize(300, 300), area.size() + QSize(100, 100));
    EXPECT_TRUE(area.contains(frameOf(window))) << qPrintable(QDebug::toString(frameOf(window)));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QRect framed = frameOf(window);
    EXPECT_TRUE(area.contains(framed)) << qPrintable(QDebug::toString(framed));
    EXPECT_EQ(framed.size(), area.size()) << "as large as the work area";
    EXPECT_EQ(window.minimumSize(), window.size()) << "its least size lowered to what the screen holds";

    window.setMinimumSize(0, 0);
    window.setGeometry(QRect(area.topLeft() + QPoint(40, 60), QSize(300, 200)));
    QCoreApplication::processEvents();
    QDialog sheet(&window);
    WindowFit::fit(sheet, QSize(200, 100), QSize(100, 50));
    EXPECT_EQ(sheet.size(), QSize(200, 100));
    EXPECT_EQ(frameOf(sheet).center(), window.frameGeometry().center());
}

} // namespace
} // namespace quorvel
