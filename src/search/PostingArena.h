#pragma once

#include "search/RawArena.h"

#include <cstddef>
#include <cstdint>

namespace quorvel {

// The bytes of many posting lists in one block, each list a region of it found by its offset. A list that
// outgrows its region moves to the end and leaves the old one behind as garbage, which the owner takes back
// by moving the live regions into a new arena. Holding the lists together keeps them out of the heaps of
// the threads that add them, where the memory freed around them could not be handed back.
class PostingArena {
public:
    uint8_t* data() { return m_bytes.data(); }
    const uint8_t* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    size_t capacity() const { return m_bytes.capacity(); }
    size_t garbage() const { return m_garbage; }

    // Room for `bytes` more at the end, not yet written; returns its offset. May move the data.
    size_t allocate(size_t bytes) { return m_bytes.extend(bytes); }
    // `bytes` of the arena that no list uses any more.
    void release(size_t bytes) { m_garbage += bytes; }
    void reserve(size_t bytes) { m_bytes.reserve(bytes); }
    void swap(PostingArena& other)
    {
        m_bytes.swap(other.m_bytes);
        std::swap(m_garbage, other.m_garbage);
    }

private:
    RawArena<uint8_t> m_bytes;
    size_t m_garbage = 0;
};

} // namespace quorvel
