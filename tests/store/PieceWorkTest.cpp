// The store's pieces of work shared out over its threads: every piece runs once, and a piece that fails
// reaches the caller only once no piece runs any more, nor starts after.

#include "store/PieceWork.h"

#include <QString>
#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace quorvel {
namespace {

TEST(PieceWork, EveryPieceRunsOnceOnAnyNumberOfThreads)
{
    for (const int threads : {1, 2, PieceWork::threads(), 64}) {
        for (const qsizetype count : {qsizetype(0), qsizetype(1), qsizetype(3), qsizetype(1000)}) {
            std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
            PieceWork::runPieces(threads, count, [&](qsizetype piece) { ++runs[size_t(piece)]; });
            for (qsizetype piece = 0; piece < count; ++piece) {
                EXPECT_EQ(runs[size_t(piece)].load(), 1)
                    << threads << " threads, piece " << piece << " of " << count;
            }
        }
    }
}

TEST(PieceWork, AFailedPieceReachesTheCallerOnceNoPieceRuns)
{
    constexpr qsizetype count = 2000;
    std::atomic<int> running = 0;
    std::atomic<int> started = 0;
    int runningAtReturn = -1;
    int startedAtReturn = -1;
    try {
        PieceWork::runPieces(PieceWork::threads(), count, [&](qsizetype piece) {
            ++running;
            ++started;
            const bool fails = piece == 10;
            --running;
            if (fails) {
                throw std::runtime_error("piece 10");
            }
        });
        ADD_FAILURE() << "the failure of piece 10 was lost";
    } catch (const std::runtime_error& failure) {
        runningAtReturn = running;
        startedAtReturn = started;
        EXPECT_STREQ(failure.what(), "piece 10");
    }
    PieceWork::pool().waitForDone();
    EXPECT_EQ(runningAtReturn, 0);
    EXPECT_EQ(started.load(), startedAtReturn); // nothing started after the caller had the failure
}

} // namespace
} // namespace quorvel
