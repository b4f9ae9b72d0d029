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

// Where the server's keyboard focus is decides whether keys posted now reach the target: on its frame (some
// window managers focus the frame of a client that takes no input itself) they do, on another program's
// window or on none they do not, and under PointerRoot the check cannot tell and does not hold a paste back.
TEST_F(XTestPasterTest, KeysReachTheTargetThroughItsFrameButNotFromElsewhere)
{
    PasteTarget other(QStringLiteral("other"));
    const auto elsewhere = awaitFrontmost(other);
    PasteTarget target;
    const auto front = awaitFrontmost(target);
    xcb_connection_t* xcb = x11::qtConnection()->xcb;
    const x11::Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(xcb, xcb_query_tree(xcb, xcb_window_t(front.window)), nullptr));
    ASSERT_TRUE(tree);
    ASSERT_NE(tree->parent, x11::qtConnection()->root) << "the window manager put no frame around the window";

    const struct {
        const char* name;
        xcb_window_t focus;
        bool reachesTarget;
    } cases[] = {
        {"the frame around the target", tree->parent, true},
        {"another program's window", xcb_window_t(elsewhere.window), false},
        {"no window", XCB_NONE, false},
        {"the window under the pointer", XCB_INPUT_FOCUS_POINTER_ROOT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        xcb_set_input_focus(xcb, XCB_INPUT_FOCUS_NONE, c.focus, XCB_CURRENT_TIME);
        EXPECT_EQ(paster.keysReach(front.window), c.reachesTarget);
    }
    xcb_set_input_focus(xcb, XCB_INPUT_FOCUS_PARENT, xcb_window_t(front.window), XCB_CURRENT_TIME);
    EXPECT_TRUE(paster.keysReach(front.window));
}

} // namespace
} // namespace quorvel
