#pragma once

#include "search/PostingArena.h"
#include "search/PostingList.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

// Every trigram's posting list, split by the trigram's hash into `partCount` parts. A part keeps its lists
// in one arena and finds them through an open-addressing table of codes, so a list costs its bytes and a
// place of twelve bytes, and the parts change independently: several threads can add postings at once,
// each to the parts of its own codes.
class TrigramPostings {
public:
    static constexpr size_t partCount = 16;

    static size_t partOf(uint32_t code) { return (code * 0x9E3779B1u) >> 28; }

    // Adds `slot` to the list of `code`; safe beside calls for other parts.
    void insert(uint32_t code, uint32_t slot) { m_parts[partOf(code)].insert(code, slot); }
    // Takes `slot` out of the list of `code`; an emptied list goes.
    void erase(uint32_t code, uint32_t slot) { m_parts[partOf(code)].erase(code, slot); }
    // How many slots the list of `code` holds.
    size_t sizeOf(uint32_t code) const;
    void appendTo(uint32_t code, std::vector<uint32_t>& out) const;
    // Keeps those of the sorted `values` that the list of `code` holds.
    void intersect(uint32_t code, std::vector<uint32_t>& values) const;

    // Gives back the room that changes left unused, once a batch of them is in: each part's arena is
    // rewritten to its live regions when more than an eighth of it is unused.
    void settle();

    size_t codeCount() const;
    // The bytes of the tables and of the lists' regions; the room of the arenas that no list uses (at most an
    // eighth after a large change) is left out, as the allocator's own is.
    size_t heapBytes() const;

private:
    class Part {
    public:
        void insert(uint32_t code, uint32_t slot);
        void erase(uint32_t code, uint32_t slot);
        const PostingList* find(uint32_t code) const;
        const PostingArena& arena() const { return m_arena; }
        size_t size() const { return m_count; }
        size_t heapBytes() const;
        // Moves the live regions into a new arena of their size when more than `1 / waste` of the arena is
        // unused.
        void compactWhenWasting(size_t waste);

    private:
        // A code and its list; empty when the code is `noCode` (codes take 24 bits).
        struct Place {
            uint32_t code = noCode;
            PostingList list;
            bool operator==(const Place& other) const { return code == other.code; }
        };
        static constexpr uint32_t noCode = UINT32_MAX;
        // Codes that share their first bytes are common (a word's trigrams), so every bit of the code takes
        // part in the place.
        static size_t homeOf(uint32_t code) { return (uint64_t{code} * 0xD6E8FEB86659FD93ull) >> 32; }
        size_t placeOf(uint32_t code) const;
        void grow();

        std::vector<Place> m_table;
        size_t m_count = 0;
        PostingArena m_arena;
    };

    std::array<Part, partCount> m_parts;
};

} // namespace quorvel
