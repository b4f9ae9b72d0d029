#pragma once

#include "runtime/HeapSettings.h"

namespace quorvel {

class ClipboardStore;

// Once `store` has read the library, the heaps grow and shrink again in the allocator's default steps.
void settleProgramHeapOnceOpen(ClipboardStore& store);

} // namespace quorvel
