#include "store/RecordKeyTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace quorvel {
namespace {

// A hash with the given top bits (what the table keeps) and noise below them.
size_t hashWithBits(quint64 bits, quint64 noise)
{
    return size_t((bits << RecordKeyTable::keyBits) | (noise & RecordKeyTable::keyLimit));
}

// Inserts and removals in a scrambled order beside a plain map of hash bits to keys. Few distinct bits, and
// bits whose places fall at the table's end, make long runs that wrap around and many ids that share bits:
// every lookup must still give exactly the keys held under its bits, and a removal must leave the others
// reachable.
TEST(RecordKeyTable, HoldsExactlyTheKeysOfEachHashAsAPlainMapDoes)
{
    RecordKeyTable table;
    std::multimap<quint64, RecordKeyTable::Key> reference;
    const quint64 bitsChoices[] = {0, 1, 7, 8, 15, 0xffffff, 0xfffffe, 0x123456};
    quint32 state = 99;
    const auto next = [&] { return (state = state * 1103515245u + 12345u) >> 8; };
    RecordKeyTable::Key nextKey = 0;
    for (int step = 0; step < 3000; ++step) {
        const quint64 bits = bitsChoices[next() % std::size(bitsChoices)];
        if (next() % 3 != 0 || reference.empty()) {
            const RecordKeyTable::Key key = nextKey++;
            table.insert(hashWithBits(bits, next()), key);
            reference.emplace(bits, key);
        } else {
            auto victim = reference.begin();
            std::advance(victim, qsizetype(next() % reference.size()));
            table.remove(hashWithBits(victim->first, next()), victim->second);
            reference.erase(victim);
        }
        ASSERT_EQ(table.size(), qsizetype(reference.size()));
        for (const quint64 asked : bitsChoices) {
            QList<RecordKeyTable::Key> expected;
            const auto [from, to] = reference.equal_range(asked);
            for (auto it = from; it != to; ++it) {
                expected.append(it->second);
            }
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(table.candidates(hashWithBits(asked, next())), expected) << "step " << step;
        }
    }
    // A key that is not held, or held under other bits, is left alone.
    const qsizetype held = table.size();
    table.remove(hashWithBits(1, 0), nextKey + 5);
    if (const auto any = reference.begin(); any != reference.end()) {
        table.remove(hashWithBits(any->first ^ 0x55, 0), any->second);
    }
    EXPECT_EQ(table.size(), held);
}

} // namespace
} // namespace quorvel
