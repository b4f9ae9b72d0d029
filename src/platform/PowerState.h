#pragma once

#include "runtime/Task.h"

namespace quorvel {

// Whether the desktop runs in its power-saving profile. False when that cannot be told. Asks the system
// asynchronously (one short system-bus call), so it never holds the main thread.
Task<bool> isLowPowerMode();

} // namespace quorvel
