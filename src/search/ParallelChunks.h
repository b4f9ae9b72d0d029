#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {

// Runs work(begin, end) over consecutive chunks of [0, count) of `chunk` items on up to as many threads as
// the machine has cores, the caller's among them; threads take the next chunk as they finish one, so a
// thread that waits for a core holds up little. The first exception thrown is thrown again once every
// thread is done.
template <typename Work> void inParallelChunks(size_t count, size_t chunk, size_t minimumPerThread, Work work)
{
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = std::min(cores, count / minimumPerThread);
    if (threads <= 1) {
        work(size_t{0}, count);
        return;
    }
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto run = [&] {
        try {
            for (size_t begin = next.fetch_add(chunk); begin < count; begin = next.fetch_add(chunk)) {
                work(begin, std::min(count, begin + chunk));
            }
        } catch (...) {
            next = count;
            const std::lock_guard lock(failureLock);
            if (!failure) {
                failure = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (size_t t = 1; t < threads; ++t) {
            helpers.emplace_back(run);
        }
        run();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace quorvel
