#include "runtime/HeapSettings.h"

#include <algorithm>
#include <malloc.h>
#include <thread>

namespace quorvel {

namespace {

// The room a heap keeps above its top by default (glibc's own).
constexpr int defaultTopPad = 128 * 1024;
constexpr int startTopPad = 8 * 1024 * 1024;

} // namespace

void configureProgramHeap()
{
    // The threads that read the library at start each grow a heap of their own, and by default in steps of
    // 128 KiB, each a change of the process's memory map that every other thread's page faults wait for:
    // with steps of 8 MiB the records of a large library are parsed in about two thirds of the time. The
    // room of a step is only reserved; nothing counts as used before it is written. After the start the
    // default comes back (settleProgramHeap).
    //
    // Setting the step also turns off the thresholds glibc otherwise raises by itself after a large block is
    // freed (up to 32 MiB): memory freed at a heap's top goes back once 128 KiB are free there, and blocks
    // from 128 KiB up get a mapping of their own. Left rising, they keep freed memory at the top of the
    // worker threads' heaps, where no malloc_trim() reaches it: the search benchmark's index of 100,000
    // documents held 1.33-1.39 times its folded text under glibc's defaults, 1.22 times with only the step
    // set and 1.20 times with both settings here. Both thresholds fixed at 1 MiB as well did not help the
    // program: launches of 10,000 and 100,000 items taken in turn with and without (17 pairs, on a busy
    // machine) were not faster to capturing or to search ready (median pairs 3 ms faster and 27 ms slower at
    // 100,000, each way in about half of them) and held no less (the median pair 7 bytes per item more at
    // search ready and 16 more once the start was over at 100,000; 2 fewer and 14 more at 10,000).
    mallopt(M_TOP_PAD, startTopPad);
    // A heap per processor, instead of the default eight per processor: the program's thirty-odd threads
    // (the library's readers, the search feed's and the pools' workers) would each keep a heap of their own,
    // and the feed's working memory, freed between the blocks the index and the records keep, leaves each of
    // them with pages partly used that no trim can hand back. With as many heaps as threads can run at once,
    // they rarely wait for each other, and at 100,000 items about 100 bytes per item less stay resident.
    mallopt(M_ARENA_MAX, int(std::max(2U, std::thread::hardware_concurrency())));
}

void settleProgramHeap()
{
    mallopt(M_TOP_PAD, defaultTopPad);
}

} // namespace quorvel
