#include <QApplication>
#include <gtest/gtest.h>

// The Settings window drawn by the X server that with-x11-session started, in place of the offscreen
// platform of the other widget tests.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
