#include "app/ProgramHeap.h"

#include <algorithm>
#include <malloc.h>
#include <thread>

namespace quorvel {

void configureProgramHeap()
{
    // The threads that read the library at start each grow a heap of their own, and by default in steps of
    // 128 KiB, each a change of the process's memory map that every other thread's page faults wait for:
    // with steps of 8 MiB the records of a large library are parsed in about two thirds of the time. The
    // room of a step is only reserved; nothing counts as used before it is written.
    mallopt(M_TOP_PAD, 8 * 1024 * 1024);
    // A heap per processor, instead of the default eight per processor: the program's thirty-odd threads
    // (the library's readers, the search feed's and the pools' workers) would each keep a heap of their own,
    // and the feed's working memory, freed between the blocks the index and the records keep, leaves each of
    // them with pages partly used that no trim can hand back. With as many heaps as threads can run at once,
    // they rarely wait for each other, and at 100,000 items about 100 bytes per item less stay resident.
    mallopt(M_ARENA_MAX, int(std::max(2U, std::thread::hardware_concurrency())));
}

} // namespace quorvel
