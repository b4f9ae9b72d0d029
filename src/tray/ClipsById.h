#pragma once

#include "records/ClipList.h"
#include "records/RecordId.h"

#include <vector>

namespace quorvel {

// The shared records of a list by their ids, for a lookup that holds every item: an open-addressed table of
// the records alone (a pointer pair a slot, the id read from the record itself), at most seven eighths
// full, so that an item costs 16 to 32 bytes instead of a hash node with a copy of its key.
class ClipsById {
public:
    // Room for `count` records without growing.
    void reserve(qsizetype count);
    // Puts `record` in, in place of a record with the same id.
    void insert(SharedClip record);
    // Takes out the record with `id`; false when there is none.
    bool remove(const RecordId& id);
    // The record with `id`, or null.
    const SharedClip* find(const RecordId& id) const;

    qsizetype size() const { return m_size; }
    // The heap bytes of the table itself.
    size_t heapBytes() const { return m_slots.capacity() * sizeof(SharedClip); }

private:
    size_t homeOf(const RecordId& id) const;
    // The slot holding `id`, or the empty slot where it would go.
    size_t slotOf(const RecordId& id) const;
    void rehash(size_t slotCount);

    std::vector<SharedClip> m_slots; // a power of two of them, or none
    qsizetype m_size = 0;
};

} // namespace quorvel
