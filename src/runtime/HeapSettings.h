#pragma once

namespace quorvel {

// How the C library's allocator serves the program's threads. The program sets them first thing in main(),
// before any thread is made; the benchmarks that measure the program's layout set the same, through these.
void configureProgramHeap();

// The heaps grow and shrink again in the allocator's default steps: the program does this once its library
// is open (app/ProgramHeap.h).
void settleProgramHeap();

} // namespace quorvel
