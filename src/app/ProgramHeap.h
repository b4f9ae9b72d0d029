#pragma once

namespace quorvel {

class ClipboardStore;

// Sets how the C library's allocator serves the program's threads, first thing in main(), before any thread
// is made. The capture benchmark measures the program's layout under the same settings.
void configureProgramHeap();

// Once `store` has read the library, the heaps grow and shrink again in the allocator's default steps.
void settleProgramHeapOnceOpen(ClipboardStore& store);

} // namespace quorvel
