// Store work that a window starts and does not wait for.

#include "store/StoreTasks.h"
#include "store/HeldSyncPass.h"

#include "runtime/TaskScope.h"

namespace quorvel {
namespace {

// A sync asked for from the panel or the library screen is the store's: the window closing while the pass
// waits only stops the window waiting, and the change still goes out.
TEST(StoreTasksTest, ASyncPassFinishesWhenTheWindowThatAskedForItCloses)
{
    HeldSyncPass held;
    {
        TaskScope window;
        window.spawn(store_tasks::syncOnce(QPointer<StoreParts>(&held.parts())));
        held.waitForThePass();
    }
    held.release();
    EXPECT_TRUE(held.passFinished());
}

} // namespace
} // namespace quorvel
