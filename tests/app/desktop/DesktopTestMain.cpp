#include "runtime/Detached.h"

#include <QApplication>
#include <gtest/gtest.h>

// The program's windows and desktop services need a QApplication on the X server that with-x11-session
// started. This main() takes the place of the shared test main, which runs a QCoreApplication.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const quorvel::DetachedJobsDrain drainJobsBeforeTheApplicationGoes;
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
