/*
 * Checks the wait before a paste in two halves. The first test drives awaitPasteReadiness with a
 * counting condition and a recording sleep, so no real time passes. The second sets up an
 * in-memory workspace and paster and asks isReadyToPaste whether the target can receive the keys.
 */
#include "platform/PasteReadiness.h"
#include "platform/MemoryPaster.h"
#include "platform/MemoryWorkspace.h"
#include "runtime/Cancellation.h"
#include "runtime/Sleep.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using std::chrono::milliseconds;

// The co_return is never reached, but it makes this function a coroutine. Without it the exception
// would leave the call itself instead of surfacing when the task is awaited.
Task<void> failingSleep()
{
    throw CancellationError();
    co_return;
}

TEST(PasteReadinessTest, WaitsFirstThenTestsUpToTwentyTimes)
{
    const struct {
        const char* name;
        int readyAtTest; // 0: never
        bool sleepsCancelled;
        bool ready;
        int sleeps;
    } cases[] = {
        {"ready at once", 1, false, true, 1},
        {"ready at the third test", 3, false, true, 3},
        {"ready at the last test", 20, false, true, 20},
        {"never ready", 0, false, false, 20},
        {"cancelled waits count as finished", 0, true, false, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int tests = 0;
        QList<milliseconds> sleeps;
        // The count is at least 1 when compared, so a readyAtTest of 0 never matches.
        auto ready = [&] { return ++tests == c.readyAtTest; };
        auto sleep = [&](milliseconds duration) {
            sleeps.append(duration);
            return c.sleepsCancelled ? failingSleep() : yieldNow();
        };
        EXPECT_EQ(runUntilDone(awaitPasteReadiness(ready, sleep)), c.ready);
        EXPECT_EQ(tests, c.ready ? c.readyAtTest : 20);
        // Each test has one wait of 50 ms before it: ready at the third test means three waits,
        // and giving up takes twenty, or one second in all.
        EXPECT_EQ(sleeps, QList<milliseconds>(c.sleeps, milliseconds(50)));
    }
}

TEST(PasteReadinessTest, ReadyWhenTheTargetIsInFrontWithTheKeyboardAndNoModifierIsHeld)
{
    const RunningApplication target{
        .window = 11, .processId = 500, .applicationId = QStringLiteral("Editor")};
    // It shares process 500 with the target but has another window number, as a dialog would.
    const RunningApplication dialogOfTarget{.window = 12, .processId = 500};
    const RunningApplication other{.window = 13, .processId = 600};
    const RunningApplication unknownProcess{.window = 14};
    const struct {
        const char* name;
        std::optional<RunningApplication> front;
        std::optional<quint64> keyboardFocus; // nullopt: whichever window is asked about
        bool modifiersHeld;
        bool ready;
    } cases[] = {
        {"target in front", target, std::nullopt, false, true},
        {"target in front with the keyboard", target, target.window, false, true},
        {"another window of the target's process", dialogOfTarget, dialogOfTarget.window, false, true},
        {"the window manager names the target while another window has the keyboard", target, other.window,
         false, false},
        {"modifier held", target, std::nullopt, true, false},
        {"another application in front", other, std::nullopt, false, false},
        {"no window in front", std::nullopt, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryWorkspace workspace;
        workspace.setFrontmost(c.front);
        MemoryPaster paster;
        paster.setModifiersHeld(c.modifiersHeld);
        paster.setKeyboardFocus(c.keyboardFocus);
        EXPECT_EQ(isReadyToPaste(workspace, paster, target), c.ready);
    }

    // A window that does not tell its process matches only itself.
    MemoryWorkspace workspace;
    // Neither window tells its process, and the numbers 15 and 14 differ. Two unknown processes
    // must not count as the same one.
    workspace.setFrontmost(RunningApplication{.window = 15});
    EXPECT_FALSE(isReadyToPaste(workspace, MemoryPaster(), unknownProcess));
}

} // namespace
} // namespace quorvel
