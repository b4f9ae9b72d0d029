#pragma once

namespace quorvel {

// Sets how the C library's allocator serves the program's threads, first thing in main(), before any thread
// is made. The capture benchmark measures the program's layout under the same settings.
void configureProgramHeap();

} // namespace quorvel
