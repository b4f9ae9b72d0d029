#include "search/PostingList.h"
#include "search/TrigramPostings.h"

#include <gtest/gtest.h>
#include <map>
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

// Many lists in the arenas of a few parts, growing through their size classes, moving, emptied and
// compacted while changes come and after a batch: every list holds what a set holds, an emptied list goes,
// and a list the others moved around keeps its numbers.
TEST(PostingListTest, ListsSharingArenasKeepWhatSetsKeep)
{
    TrigramPostings postings;
    std::map<uint32_t, std::set<uint32_t>> expected;
    std::mt19937 random(35);
    auto check = [&](const char* when) {
        size_t lists = 0;
        for (const auto& [code, numbers] : expected) {
            std::vector<uint32_t> held;
            postings.appendTo(code, held);
            ASSERT_EQ(held, std::vector<uint32_t>(numbers.begin(), numbers.end()))
                << when << " code " << code;
            ASSERT_EQ(postings.sizeOf(code), numbers.size()) << when;
            lists += numbers.empty() ? 0 : 1;
        }
        ASSERT_EQ(postings.codeCount(), lists) << when;
    };
    for (int step = 0; step < 60000; ++step) {
        const uint32_t code = random() % 200;
        std::set<uint32_t>& numbers = expected[code];
        // Mostly ascending numbers, as entries come, with some anywhere and some removals.
        const uint32_t slot = random() % 4 == 0 ? random() % 5000 : static_cast<uint32_t>(step / 8);
        if (random() % 3 == 0 && !numbers.empty()) {
            const uint32_t held = *numbers.lower_bound(std::min(slot, *numbers.rbegin()));
            postings.erase(code, held);
            numbers.erase(held);
        } else {
            postings.insert(code, slot);
            numbers.insert(slot);
        }
        if (step % 10007 == 0) {
            check("while changing");
        }
    }
    check("after the changes");
    postings.settle();
    check("after settling");
    // Emptied list by list, every list goes.
    for (auto& [code, numbers] : expected) {
        for (const uint32_t slot : numbers) {
            postings.erase(code, slot);
        }
        numbers.clear();
    }
    check("emptied");
    EXPECT_EQ(postings.codeCount(), 0u);
}

} // namespace
} // namespace quorvel
