/*
 * Tests that inParallelChunks lets helper threads join a call already under way, runs every item
 * once, and reports a chunk's exception only after the other chunks have ended. HoldingCall keeps
 * the helpers busy from a thread of its own: a test waits with awaitInside, starts its own call,
 * then lets go with release and waits with awaitDone.
 */
#include "search/ParallelChunks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

using namespace quorvel;

namespace {

// Bounds a wait that would otherwise hang; when all goes well, the waits end as soon as their
// condition holds.
constexpr std::chrono::seconds generousWait{20};

// A call that holds every helper until it is let go.
class HoldingCall {
public:
    explicit HoldingCall(size_t cores)
        : m_thread([this, cores] {
              // No chunk returns before the release, so a thread can be inside only one, and
              // m_inside reaches the number of cores only when that many threads take part.
              inParallelChunks(cores, 1, 1, [this](size_t, size_t) {
                  std::unique_lock lock(m_lock);
                  ++m_inside;
                  m_changed.notify_all();
                  m_changed.wait(lock, [this] { return m_released; });
              });
              const std::lock_guard lock(m_lock);
              m_done = true;
              m_changed.notify_all();
          })
    {
    }
    // Must let the chunks go before m_thread is joined, or the join would never end.
    ~HoldingCall() { release(); }

    bool awaitInside(size_t threads)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, generousWait, [&] { return m_inside >= threads; });
    }
    void release()
    {
        const std::lock_guard lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    bool awaitDone()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, generousWait, [&] { return m_done; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_inside = 0;
    bool m_released = false;
    bool m_done = false;
    // Declared last: the thread starts once the lock and flags exist, and is joined before they
    // are destroyed.
    std::jthread m_thread;
};

} // namespace

TEST(ParallelChunksTest, ACallThatBeganWhileOthersHeldTheHelpersIsJoinedByThemOnceTheyAreFree)
{
    const size_t cores = std::thread::hardware_concurrency();
    // Also covers 0, which the library returns when the number is unknown.
    if (cores < 2) {
        GTEST_SKIP() << "one processor: there are no helpers";
    }
    HoldingCall holding(cores);
    ASSERT_TRUE(holding.awaitInside(cores)); // its caller and every helper are inside its chunks

    std::mutex lock;
    std::condition_variable changed;
    std::set<std::thread::id> threads;
    inParallelChunks(64, 1, 1, [&](size_t begin, size_t) {
        if (begin == 0) {
            // Began alone: the helpers come free only now.
            holding.release();
            ASSERT_TRUE(holding.awaitDone());
            return;
        }
        // Every later chunk waits until a second thread has run one, which only a helper that joined late
        // can be.
        std::unique_lock held(lock);
        threads.insert(std::this_thread::get_id());
        changed.notify_all();
        changed.wait_for(held, generousWait, [&] { return threads.size() >= 2; });
    });
    EXPECT_GE(threads.size(), 2u);
}

TEST(ParallelChunksTest, EveryItemRunsOnceAndTheFirstErrorComesBackAfterTheOthersAreDone)
{
    // 10,000 is a multiple of neither 7 nor 64, so an item lost or repeated at an uneven end would
    // show.
    std::vector<std::atomic<int>> runs(10000);
    inParallelChunks(runs.size(), 7, 64, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            ++runs[i];
        }
    });
    for (const std::atomic<int>& count : runs) {
        ASSERT_EQ(count.load(), 1);
    }

    std::atomic<size_t> inside{0};
    EXPECT_THROW(inParallelChunks(10000, 1, 1,
                                  [&](size_t begin, size_t) {
                                      ++inside;
                                      // Throwing skips the decrement below, which leaves exactly
                                      // one count behind.
                                      if (begin == 5000) {
                                          throw std::runtime_error("chunk failed");
                                      }
                                      --inside;
                                  }),
                 std::runtime_error);
    EXPECT_EQ(inside.load(), 1u); // only the failed chunk did not finish, and none runs on
}
