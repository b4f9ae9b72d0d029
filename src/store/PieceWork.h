#pragma once

#include <QThreadPool>
#include <QtGlobal>
#include <functional>

namespace quorvel {

// Work of the store that falls into independent pieces (reading the library, encoding and sealing the records
// of a large change) shared out over a pool of threads kept for it: a reading or a write does not pay for
// making and ending threads, which costs more than a small library or change.
namespace PieceWork {

QThreadPool& pool();

// The threads one job shares its work out over, the caller's among them.
int threads();

// Runs `work` on the calling thread and on up to `helpers` threads of the pool; `work` takes its share of
// what there is to do until nothing is left. A helper the pool has not started by the time the calling
// thread is done does nothing, so the caller never waits on a busy pool. `work` must not throw.
void runWithHelpers(int helpers, const std::function<void()>& work);

// Hands the pieces [0, count) of one job out in turn to the calling thread and up to `threads` - 1 threads
// of the pool. The first exception a piece throws is thrown again once every thread is done; the pieces not
// yet started then never start.
void runPieces(int threads, qsizetype count, const std::function<void(qsizetype)>& work);

} // namespace PieceWork

} // namespace quorvel
