#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {

namespace detail {

// Helper threads running for inParallelChunks() in the whole process: calls that overlap (a batch worked
// out while another is entered) share the cores instead of each starting a thread per core, which would
// only make the threads wait for one another and give each its own heap arena.
inline std::atomic<size_t>& helpersRunning()
{
    static std::atomic<size_t> running{0};
    return running;
}

// Takes up to `wanted` of the helpers the cores leave free; the caller gives them back.
inline size_t takeHelpers(size_t wanted, size_t cores)
{
    std::atomic<size_t>& running = helpersRunning();
    size_t now = running.load();
    size_t taken = 0;
    do {
        taken = std::min(wanted, cores > now + 1 ? cores - now - 1 : 0);
    } while (taken > 0 && !running.compare_exchange_weak(now, now + taken));
    return taken;
}

} // namespace detail

// Runs work(begin, end) over consecutive chunks of [0, count) of `chunk` items on the caller's thread and
// on as many helper threads as the machine has cores beside it, less those that other calls hold; threads
// take the next chunk as they finish one, so a thread that waits for a core holds up little. Helpers that
// other calls give back while this one runs join it between the caller's chunks: a call that began while
// another held the cores does not go on alone once they are free. The first exception thrown is thrown
// again once every thread is done.
template <typename Work> void inParallelChunks(size_t count, size_t chunk, size_t minimumPerThread, Work work)
{
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t wanted = std::min(cores, count / minimumPerThread);
    if (wanted <= 1) {
        work(size_t{0}, count);
        return;
    }
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto fail = [&] {
        next = count;
        const std::lock_guard lock(failureLock);
        if (!failure) {
            failure = std::current_exception();
        }
    };
    auto run = [&] {
        try {
            for (size_t begin = next.fetch_add(chunk); begin < count; begin = next.fetch_add(chunk)) {
                work(begin, std::min(count, begin + chunk));
            }
        } catch (...) {
            fail();
        }
    };
    {
        struct Giving {
            size_t count = 0;
            ~Giving() { detail::helpersRunning() -= count; }
        } giving;
        // Joined before the helpers are given back.
        std::vector<std::jthread> threads;
        const auto joinFreeHelpers = [&] {
            if (giving.count + 1 < wanted) {
                const size_t more = detail::takeHelpers(wanted - 1 - giving.count, cores);
                giving.count += more;
                for (size_t t = 0; t < more; ++t) {
                    threads.emplace_back(run);
                }
            }
        };
        try {
            joinFreeHelpers();
            for (size_t begin = next.fetch_add(chunk); begin < count; begin = next.fetch_add(chunk)) {
                work(begin, std::min(count, begin + chunk));
                joinFreeHelpers();
            }
        } catch (...) {
            fail();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace quorvel
