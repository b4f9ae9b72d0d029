#include "platform/linux/SystemServices.h"
#include "x11/X11TestSupport.h"

#include <QRasterWindow>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The program is active while one of its windows has the keyboard, and each change is told once.
TEST(GuiApplicationStateTest, FollowsTheKeyboardToAWindowOfTheProgramAndToAnotherProgram)
{
    GuiApplicationState state;
    QList<bool> changes;
    QObject::connect(&state, &ApplicationState::activeChanged,
                     [&changes](bool active) { changes << active; });
    QRasterWindow window;
    window.resize(200, 100);
    window.show();
    window.requestActivate();
    spinUntil([&state] { return state.isActive(); });
    EXPECT_EQ(changes, QList<bool>{true});

    const PasteTarget other;
    spinUntil([&state] { return !state.isActive(); });
    EXPECT_EQ(changes, (QList<bool>{true, false}));
}

} // namespace
} // namespace quorvel
