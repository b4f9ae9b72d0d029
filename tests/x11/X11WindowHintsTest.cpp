#include "platform/linux/X11WindowHints.h"
#include "platform/linux/X11Connection.h"
#include "x11/X11TestSupport.h"

#include <QWindow>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The session's window manager does not composite: a compositor is whoever owns the screen's selection.
TEST(X11WindowHintsTest, ACompositorIsTheOwnerOfTheScreensCompositingSelection)
{
    EXPECT_FALSE(x11::compositorRunning());
    const std::optional<x11::Connection> connection = x11::qtConnection();
    ASSERT_TRUE(connection);
    QWindow owner;
    owner.create();
    const xcb_atom_t selection = x11::atom(connection->xcb, "_NET_WM_CM_S0");
    xcb_set_selection_owner(connection->xcb, xcb_window_t(owner.winId()), selection, XCB_CURRENT_TIME);
    EXPECT_TRUE(x11::compositorRunning());
    xcb_set_selection_owner(connection->xcb, XCB_NONE, selection, XCB_CURRENT_TIME);
    EXPECT_FALSE(x11::compositorRunning());
}

} // namespace
} // namespace quorvel
