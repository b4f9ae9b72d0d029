#include "runtime/Detached.h"
#include "support/ProgramLog.h"

#include <QApplication>
#include <gtest/gtest.h>

// Tests of widgets run on the main thread of a QApplication, under the offscreen platform unless told
// otherwise, so that they need no display.
int main(int argc, char** argv)
{
    quorvel::test::ProgramLog::install();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const quorvel::DetachedJobsDrain drainJobsBeforeTheApplicationGoes;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
