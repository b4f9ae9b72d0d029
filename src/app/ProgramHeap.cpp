#include "app/ProgramHeap.h"

#include "store/Library.h"

#include <memory>

namespace quorvel {

void settleProgramHeapOnceOpen(Library& library)
{
    // A heap also keeps its top pad when memory is freed at its end: the search feed's working memory, freed
    // by the feed's threads after the library was read, would stay resident, up to 8 MiB in each thread's
    // heap, and no malloc_trim() gives back the end of a thread's heap. The readers are done by then. Kept
    // at 8 MiB through the feed instead, launches of 100,000 items taken in turn with the default step (nine
    // pairs of three launches, on a busy machine) were no faster to search ready (the median pair 43 ms
    // slower; four pairs 15-63 ms faster, five 43-206 ms slower), stalled the main thread over 16 ms during
    // the feed twice as often (27 times in 27 launches against 13), and held 47-61 bytes per item more at
    // search ready (medians of 814 and 829 against 767 and 768).
    if (library.ready()) {
        settleProgramHeap();
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&library, &Library::clipsChanged, &library, [&library, connection] {
        if (library.ready()) {
            settleProgramHeap();
            QObject::disconnect(*connection);
        }
    });
}

} // namespace quorvel
