#pragma once

#include "runtime/Task.h"

#include <chrono>

namespace quorvel {

// Waits about `duration` on a QTimer. Throws CancellationError at once when the task is already cancelled,
// and wakes early (on the next turn of the event loop) and throws it when the task is cancelled meanwhile.
Task<void> sleepFor(std::chrono::milliseconds duration);

// Resumes on a later turn of the event loop, letting other posted work run first. Never throws.
Task<void> yieldNow();

} // namespace quorvel
