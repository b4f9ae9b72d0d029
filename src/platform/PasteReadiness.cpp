#include "platform/PasteReadiness.h"

#include "runtime/Cancellation.h"

namespace quorvel {

namespace {

// A paste that was chosen should not be dropped because something cancelled the wait: the wait simply ends.
Task<void> waitOut(PasteSleep sleep, std::chrono::milliseconds duration)
{
    try {
        co_await sleep(duration);
    } catch (const CancellationError&) {
        // A cancelled wait counts as a finished one.
    }
}

} // namespace

bool isReadyToPaste(const Workspace& workspace, const Paster& paster, const RunningApplication& target)
{
    const auto frontmost = workspace.frontmostApplication();
    if (!frontmost) {
        return false;
    }
    // Another window of the same process (a dialog it raised) still takes the paste.
    const bool sameApplication = frontmost->window == target.window ||
                                 (target.processId != 0 && frontmost->processId == target.processId);
    // The window manager may name the active window before or after the keyboard focus really moves; the
    // keys go where the focus is.
    return sameApplication && paster.keysReach(frontmost->window) && !paster.modifiersHeld();
}

Task<bool> awaitPasteReadiness(std::function<bool()> ready, PasteSleep sleep, PasteReadinessSchedule schedule)
{
    co_await waitOut(sleep, schedule.firstWait);
    for (int test = 1;; ++test) {
        if (ready()) {
            co_return true;
        }
        if (test >= schedule.tests) {
            co_return false;
        }
        co_await waitOut(sleep, schedule.interval);
    }
}

} // namespace quorvel
