// The signals that end a process from outside reach the program as a Qt signal on its event loop.

#include "app/TerminationSignals.h"
#include "support/RunTask.h"

#include <QList>
#include <QThread>
#include <array>
#include <csignal>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(TerminationSignals, EachSignalThatEndsAProcessArrivesOnTheEventLoop)
{
    TerminationSignals watcher;
    QList<int> received;
    QObject::connect(&watcher, &TerminationSignals::received, [&received](int number) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        received.append(number);
    });
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_EQ(::raise(number), 0);
        spinUntil([&] { return received.contains(number); });
    }
    EXPECT_EQ(received, (QList<int>{SIGTERM, SIGINT, SIGHUP}));
}

TEST(TerminationSignals, TheHandlersItReplacedComeBackWhenItGoes)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    std::array<struct sigaction, TerminationSignals::watched.size()> before{};
    for (std::size_t i = 0; i < before.size(); ++i) {
        ASSERT_EQ(::sigaction(TerminationSignals::watched[i], &ignore, &before[i]), 0);
    }
    {
        TerminationSignals watcher;
        struct sigaction during {};
        ::sigaction(SIGTERM, nullptr, &during);
        EXPECT_NE(during.sa_handler, SIG_IGN);
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
        struct sigaction after {};
        ::sigaction(TerminationSignals::watched[i], &before[i], &after);
        EXPECT_EQ(after.sa_handler, SIG_IGN) << TerminationSignals::watched[i];
    }
    // A second watcher can be made once the first is gone, and hears its signals.
    TerminationSignals again;
    bool heard = false;
    QObject::connect(&again, &TerminationSignals::received, [&heard] { heard = true; });
    ASSERT_EQ(::raise(SIGHUP), 0);
    spinUntil([&] { return heard; });
}

} // namespace
} // namespace quorvel
