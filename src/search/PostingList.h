#pragma once

#include <cstdint>
#include <vector>

namespace quorvel {

// The sorted, distinct slot numbers of one trigram, kept compact: runs of up to `blockCapacity` numbers,
// each run its first number and the gaps to the next ones as variable-length integers. The slots of a
// common trigram are close together, so most gaps take one byte instead of four. Adding a number above the
// last one (a new entry) appends to the last run; any other change rewrites one run only.
class PostingList {
public:
    static constexpr uint32_t blockCapacity = 128;

    bool empty() const { return m_blocks.empty(); }
    size_t size() const { return m_size; }

    // Adds `slot` unless it is there already.
    void insert(uint32_t slot);
    // Takes out `slot` when it is there.
    void erase(uint32_t slot);
    // Appends every number, in increasing order.
    void appendTo(std::vector<uint32_t>& out) const;
    // Keeps those of the sorted `values` that the list holds.
    void intersect(std::vector<uint32_t>& values) const;

    // Heap bytes the list holds (its runs and their gaps), for measurements.
    size_t heapBytes() const;

private:
    struct Block {
        uint32_t first = 0;
        uint32_t last = 0;
        uint32_t count = 0;
        std::vector<uint8_t> gaps; // of the numbers after `first`
    };

    static void decode(const Block& block, std::vector<uint32_t>& out);
    static Block encode(const uint32_t* values, size_t count);
    static void appendGap(std::vector<uint8_t>& gaps, uint32_t gap);
    // The run that holds `slot` or would hold it: the last one whose first number is not above it.
    size_t blockFor(uint32_t slot) const;
    void rewrite(size_t block, const std::vector<uint32_t>& values);

    std::vector<Block> m_blocks;
    size_t m_size = 0;
};

} // namespace quorvel
