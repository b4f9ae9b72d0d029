/*
 * Shares one job's pieces out over the calling thread and pool threads. runPieces() wraps the job
 * in a loop that draws piece numbers from an atomic counter, and runWithHelpers() runs that loop
 * on each thread taking part. A gate decides whether a late helper may still touch the job, whose
 * captured variables live on the caller's stack.
 */
#include "store/PieceWork.h"

#include "runtime/ThreadCryptoState.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvel::PieceWork {

QThreadPool& pool()
{
    static QThreadPool threads;
    return threads;
}

int threads()
{
    // hardware_concurrency() may answer 0 when it cannot tell, which becomes 1; 16 gives 8.
    return int(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8));
}

void runWithHelpers(int helpers, const std::function<void()>& work)
{
    struct Gate {
        std::mutex lock;
        std::condition_variable idle;
        int active = 0;
        bool closed = false;
    };
    // Shared with the helpers, because one that starts late locks the gate after this call has
    // returned.
    const auto gate = std::make_shared<Gate>();
    for (int i = 0; i < helpers; ++i) {
        pool().start([gate, &work] {
            {
                std::lock_guard guard(gate->lock);
                if (gate->closed) {
                    return; // the caller is done and may be gone: `work` is not touched
                }
                ++gate->active;
            }
            work();
            releaseThreadCryptoState(); // the pieces seal and open records
            std::lock_guard guard(gate->lock);
            --gate->active;
            gate->idle.notify_all();
        });
    }
    work();
    std::unique_lock guard(gate->lock);
    gate->closed = true;
    gate->idle.wait(guard, [&] { return gate->active == 0; });
}

void runPieces(int threads, qsizetype count, const std::function<void(qsizetype)>& work)
{
    std::atomic<qsizetype> next = 0;
    std::mutex failureLock;
    std::exception_ptr failure;
    // The caller takes pieces too, so 3 pieces need at most 2 helpers; `threads` must be at least
    // 1 for the clamp's bounds to hold.
    runWithHelpers(int(std::clamp<qsizetype>(count - 1, 0, threads - 1)), [&] {
        try {
            for (qsizetype piece = next++; piece < count; piece = next++) {
                work(piece);
            }
        } catch (...) { // carried to the caller below
            // The other threads then draw numbers from `count` up and stop.
            next = count;
            std::lock_guard guard(failureLock);
            if (!failure) {
                failure = std::current_exception();
            }
        }
    });
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace quorvel::PieceWork
