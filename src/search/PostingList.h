#pragma once

#include "search/PostingArena.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

// The sorted, distinct slot numbers of one trigram, kept compact in a region of a `PostingArena` sized to
// what it holds: runs of up to `blockCapacity` numbers, each run its first number, its count and either the
// gaps to the next numbers as variable-length integers or, where that is smaller (a trigram that most
// entries share), a bit per number from its first to its last. The region grows and shrinks through size
// classes, so a list of a few numbers takes a few bytes and a long one about what its runs take. Adding a
// number above the last one (a new entry) appends to the last run; any other change rewrites one run only.
// Every call names the arena that holds the list.
class PostingList {
public:
    static constexpr uint32_t blockCapacity = 128;

    bool empty() const { return m_size == 0; }
    size_t size() const { return m_size; }

    // Adds `slot` unless it is there already.
    void insert(PostingArena& arena, uint32_t slot);
    // Takes out `slot` when it is there; an emptied list gives its region back.
    void erase(PostingArena& arena, uint32_t slot);
    // Appends every number, in increasing order.
    void appendTo(const PostingArena& arena, std::vector<uint32_t>& out) const;
    // Keeps those of the sorted `values` that the list holds.
    void intersect(const PostingArena& arena, std::vector<uint32_t>& values) const;

    // The bytes of the list's region (its size class).
    size_t regionBytes(const PostingArena& arena) const { return capacityFor(usedBytes(arena)); }
    // Copies the list's region to the end of `to`, where it is found from then on.
    void moveTo(const PostingArena& from, PostingArena& to);
    // The room a region of `bytes` used bytes takes: its size class.
    static size_t capacityFor(size_t bytes);

private:
    static constexpr uint32_t noRegion = UINT32_MAX;
    struct Run;
    static Run runAt(const uint8_t* data, size_t at);
    // The run that holds `slot` or would hold it: the last one whose first number is not above it.
    static Run runFor(const uint8_t* data, uint32_t slot);
    size_t usedBytes(const PostingArena& arena) const;
    // Makes the region `bytes` long, moving it to a larger size class at the end of the arena when it needs
    // one; returns where the region is now.
    uint8_t* resize(PostingArena& arena, size_t bytes);
    // Puts `values` (none, or up to twice the capacity) in place of the run `run` as one or two runs.
    void rewrite(PostingArena& arena, const Run& run, const std::vector<uint32_t>& values);
    // Works out the last run and the last number again after the last run went.
    void findLast(uint8_t* data);

    uint32_t m_at = noRegion; // the region: its used length and its last run's place, then the runs
    uint32_t m_size = 0;
    uint32_t m_last = 0; // the largest number
};

} // namespace quorvel
