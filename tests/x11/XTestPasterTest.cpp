#include "platform/linux/XTestPaster.h"
#include "platform/PasteReadiness.h"
#include "platform/linux/ClipboardPasteboard.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11Workspace.h"
#include "runtime/Sleep.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

class XTestPasterTest : public ::testing::Test {
protected:
    RunningApplication awaitFrontmost(const PasteTarget& target)
    {
        spinUntil([&] {
            const auto front = workspace.frontmostApplication();
            return front && front->processId == target.processId();
        });
        return *workspace.frontmostApplication();
    }

    bool awaitReadiness(const RunningApplication& application)
    {
        auto ready = [this, application] { return isReadyToPaste(workspace, paster, application); };
        // The real X server decides readiness; the waits between tests need not take real time.
        auto wait = [](std::chrono::milliseconds) { return yieldNow(); };
        return runUntilDone(awaitPasteReadiness(std::move(ready), std::move(wait)));
    }

    ClipboardPasteboard pasteboard;
    X11Workspace workspace{DesktopEntries(QStringList{})};
    XTestPaster paster;
};

TEST_F(XTestPasterTest, PastesTheClipboardIntoTheWindowInFront)
{
    ASSERT_TRUE(paster.isAvailable());
    PasteTarget target;
    const auto application = awaitFrontmost(target);
    pasteboard.write(PasteboardItem{.text = QStringLiteral("pasted from the history ✓")});

    // Readiness includes the keyboard focus: a window manager that moves the focus away for a moment while
    // it still names the target active would otherwise swallow the keys. The program tests for about a
    // second; here the test's own limit bounds the wait, as a loaded machine can slow the window manager.
    spinUntil([&] { return isReadyToPaste(workspace, paster, application); });
    ASSERT_TRUE(paster.postPaste());
    target.awaitLine(QStringLiteral("text:pasted from the history ✓"));
}

TEST_F(XTestPasterTest, AHeldModifierKeepsThePasteWaitingUntilItGivesUp)
{
    PasteTarget target;
    const auto application = awaitFrontmost(target);
    EXPECT_FALSE(paster.modifiersHeld());

    xdotool({QStringLiteral("keydown"), QStringLiteral("shift")});
    EXPECT_TRUE(paster.modifiersHeld());
    EXPECT_FALSE(awaitReadiness(application));

    xdotool({QStringLiteral("keyup"), QStringLiteral("shift")});
    EXPECT_FALSE(paster.modifiersHeld());
    EXPECT_TRUE(awaitReadiness(application));
}

TEST_F(XTestPasterTest, AnotherWindowInFrontIsNotReady)
{
    PasteTarget first(QStringLiteral("first"));
    const auto earlier = awaitFrontmost(first);
    PasteTarget second(QStringLiteral("second"));
    const auto later = awaitFrontmost(second);
    EXPECT_FALSE(isReadyToPaste(workspace, paster, earlier));

    // The keys go to the window with the keyboard focus, which lies inside the root window.
    spinUntil([&] { return paster.keysReach(later.window); });
    EXPECT_FALSE(paster.keysReach(earlier.window));
    EXPECT_TRUE(paster.keysReach(x11::qtConnection()->root));
}

} // namespace
} // namespace quorvel
