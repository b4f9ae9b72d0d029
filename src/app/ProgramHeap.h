#pragma once

#include "runtime/HeapSettings.h"

namespace quorvel {

class Library;

// Once `store` has read the library, the heaps grow and shrink again in the allocator's default steps.
void settleProgramHeapOnceOpen(Library& library);

} // namespace quorvel
