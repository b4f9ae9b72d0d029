#pragma once

#include "platform/Paster.h"
#include "platform/Workspace.h"
#include "runtime/Task.h"

#include <chrono>
#include <functional>

namespace quorvel {

// Whether a synthetic paste may go to `target` now: its window is the active one, the keys would really
// reach that window, and no modifier is held (a held Shift or Super would turn Control+V into another
// shortcut).
bool isReadyToPaste(const Workspace& workspace, const Paster& paster, const RunningApplication& target);

// How long to wait for readiness: a first wait, then up to `tests` tests `interval` apart.
struct PasteReadinessSchedule {
    std::chrono::milliseconds firstWait{50};
    std::chrono::milliseconds interval{50};
    int tests = 20;
};

using PasteSleep = std::function<Task<void>(std::chrono::milliseconds)>;

// Waits for `ready` to hold: after the first wait it is tested up to `schedule.tests` times. True as soon as
// it holds, false after the last failed test. `sleep` waits (sleepFor in the program; tests pass their own);
// a cancelled sleep counts as a finished one. `ready` and `sleep` must stay callable while the task runs.
Task<bool> awaitPasteReadiness(std::function<bool()> ready, PasteSleep sleep,
                               PasteReadinessSchedule schedule = {});

} // namespace quorvel
