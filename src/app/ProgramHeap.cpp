#include "app/ProgramHeap.h"

#include "store/ClipboardStore.h"

#include <algorithm>
#include <malloc.h>
#include <memory>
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
    // default comes back (see settleProgramHeapOnceOpen).
    mallopt(M_TOP_PAD, startTopPad);
    // A heap per processor, instead of the default eight per processor: the program's thirty-odd threads
    // (the library's readers, the search feed's and the pools' workers) would each keep a heap of their own,
    // and the feed's working memory, freed between the blocks the index and the records keep, leaves each of
    // them with pages partly used that no trim can hand back. With as many heaps as threads can run at once,
    // they rarely wait for each other, and at 100,000 items about 100 bytes per item less stay resident.
    mallopt(M_ARENA_MAX, int(std::max(2U, std::thread::hardware_concurrency())));
}

void settleProgramHeapOnceOpen(ClipboardStore& store)
{
    // A heap also keeps its top pad when memory is freed at its end: the search feed's working memory, freed
    // by the feed's threads after the library was read, would stay resident, up to 8 MiB in each thread's
    // heap, and no malloc_trim() gives back the end of a thread's heap. The readers are done by then. Kept
    // at 8 MiB through the feed instead, launches of 100,000 items taken in turn with the default step (nine
    // pairs of three launches, on a busy machine) were no faster to search ready (the median pair 43 ms
    // slower; four pairs 15-63 ms faster, five 43-206 ms slower), stalled the main thread over 16 ms during
    // the feed twice as often (27 times in 27 launches against 13), and held 47-61 bytes per item more at
    // search ready (medians of 814 and 829 against 767 and 768).
    const auto settle = [] { mallopt(M_TOP_PAD, defaultTopPad); };
    if (store.storageReady()) {
        settle();
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        QObject::connect(&store, &ClipboardStore::clipsChanged, &store, [&store, connection, settle] {
            if (store.storageReady()) {
                settle();
                QObject::disconnect(*connection);
            }
        });
}

} // namespace quorvel
