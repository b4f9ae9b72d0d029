#pragma once

namespace quorvel {

// Whether the desktop runs in its power-saving profile. False when that cannot be told. Cheap enough for
// the main thread: one short system-bus call.
bool isLowPowerMode();

} // namespace quorvel
