#pragma once

#include "runtime/Task.h"

#include <memory>

namespace quorvel {

// Whether the desktop runs in its power-saving profile.
class PowerState {
public:
    virtual ~PowerState() = default;
    // False when that cannot be told. Asks without holding the main thread.
    virtual Task<bool> isLowPowerMode() = 0;
};

} // namespace quorvel
