#include "search/PostingList.h"

#include <gtest/gtest.h>
#include <random>
#include <set>
#include <vector>

namespace quorvel {
namespace {

std::vector<uint32_t> contentsOf(const PostingList& list, const PostingArena& arena)
{
    std::vector<uint32_t> values;
    list.appendTo(arena, values);
    return values;
}

// Random additions and removals in mixed order, over ranges that fill many runs and split them, and
// numbers near the top of the range whose gaps take five bytes: the list always holds what a set holds,
// and intersecting with any sorted list keeps exactly the common numbers.
TEST(PostingListTest, MixedChangesKeepWhatASetKeeps)
{
    struct Case {
        const char* name;
        uint32_t low;
        uint32_t high;
        int steps;
    };
    const Case cases[] = {
        {"dense", 0, 600, 4000},
        {"sparse", 0, 5'000'000, 3000},
        {"top of the range", UINT32_MAX - 2000, UINT32_MAX, 3000},
        {"whole range", 0, UINT32_MAX, 3000},
    };
    std::mt19937 random(20261217);
    for (const Case& c : cases) {
        PostingArena arena;
        PostingList list;
        std::set<uint32_t> expected;
        std::uniform_int_distribution<uint32_t> value(c.low, c.high);
        for (int step = 0; step < c.steps; ++step) {
            const uint32_t v = value(random);
            if (random() % 3 == 0 && !expected.empty()) {
                // Take out a held number more often than a missing one.
                const uint32_t held =
                    random() % 2 ? *expected.lower_bound(std::min(v, *expected.rbegin())) : v;
                list.erase(arena, held);
                expected.erase(held);
            } else {
                list.insert(arena, v);
                expected.insert(v);
            }
            if (step % 97 == 0 || step + 1 == c.steps) {
                ASSERT_EQ(contentsOf(list, arena), std::vector<uint32_t>(expected.begin(), expected.end()))
                    << c.name << " step " << step;
                ASSERT_EQ(list.size(), expected.size()) << c.name;
                std::vector<uint32_t> probe;
                for (int i = 0; i < 300; ++i) {
                    probe.push_back(value(random));
                }
                probe.insert(probe.end(), expected.begin(), expected.end());
                std::sort(probe.begin(), probe.end());
                probe.erase(std::unique(probe.begin(), probe.end()), probe.end());
                std::vector<uint32_t> common;
                for (uint32_t p : probe) {
                    if (random() % 2 == 0) {
                        common.push_back(p);
                    }
                }
                std::vector<uint32_t> wanted;
                std::copy_if(common.begin(), common.end(), std::back_inserter(wanted),
                             [&](uint32_t p) { return expected.contains(p); });
                list.intersect(arena, common);
                ASSERT_EQ(common, wanted) << c.name << " step " << step;
            }
        }
        // Emptied one number at a time, the list ends empty.
        for (const uint32_t v : std::vector<uint32_t>(expected.begin(), expected.end())) {
            list.erase(arena, v);
        }
        EXPECT_TRUE(list.empty()) << c.name;
        EXPECT_EQ(list.size(), 0u) << c.name;
    }
}

// Numbers added in increasing order (a full build) fill whole runs, and a later one in the middle of a full
// run splits it.
TEST(PostingListTest, AscendingAdditionsFillRunsAndAMiddleOneSplitsThem)
{
    PostingArena arena;
    PostingList list;
    std::vector<uint32_t> expected;
    for (uint32_t v = 0; v < 10 * PostingList::blockCapacity; ++v) {
        list.insert(arena, v * 2);
        expected.push_back(v * 2);
    }
    list.insert(arena, 2 * PostingList::blockCapacity + 1);
    expected.insert(std::lower_bound(expected.begin(), expected.end(), 2 * PostingList::blockCapacity + 1),
                    2 * PostingList::blockCapacity + 1);
    list.insert(arena, 0); // held already
    EXPECT_EQ(contentsOf(list, arena), expected);
    EXPECT_EQ(list.size(), expected.size());
    // One byte per gap, plus the runs themselves.
    EXPECT_LT(list.regionBytes(arena), expected.size() * 2);
}

} // namespace
} // namespace quorvel
