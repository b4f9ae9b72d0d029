#include "runtime/Detached.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

// The desktop services need a QGuiApplication on the X server that with-x11-session started. This main()
// takes the place of the shared test main, which runs a QCoreApplication.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const quorvel::DetachedJobsDrain drainJobsBeforeTheApplicationGoes;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
