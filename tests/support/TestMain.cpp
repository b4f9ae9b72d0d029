#include "runtime/Detached.h"
#include "support/ProgramLog.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

// Every test runs on the main thread of a QCoreApplication, as the program's core does.
int main(int argc, char** argv)
{
    quorvel::test::ProgramLog::install();
    QCoreApplication app(argc, argv);
    const quorvel::DetachedJobsDrain drainJobsBeforeTheApplicationGoes;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
