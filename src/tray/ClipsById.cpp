#include "tray/ClipsById.h"

#include <bit>
#include <utility>

namespace quorvel {

namespace {

// Slots for `count` records at most seven eighths full: the lookup is read for the rows on screen, a few
// hundred at a time, so a longer run of slots to walk costs less than the room.
size_t slotsFor(qsizetype count)
{
    return std::bit_ceil(std::max<size_t>(8, size_t(count) + size_t(count) / 7 + 1));
}

} // namespace

void ClipsById::reserve(qsizetype count)
{
    if (slotsFor(count) > m_slots.size()) {
        rehash(slotsFor(count));
    }
}

size_t ClipsById::homeOf(const RecordId& id) const
{
    return qHash(id) & (m_slots.size() - 1);
}

size_t ClipsById::slotOf(const RecordId& id) const
{
    const size_t mask = m_slots.size() - 1;
    size_t at = homeOf(id);
    while (m_slots[at] && !((*m_slots[at]).id == id)) {
        at = (at + 1) & mask;
    }
    return at;
}

void ClipsById::insert(SharedClip record)
{
    reserve(m_size + 1);
    SharedClip& slot = m_slots[slotOf(record->id)];
    m_size += slot ? 0 : 1;
    slot = std::move(record);
}

bool ClipsById::remove(const RecordId& id)
{
    if (m_slots.empty()) {
        return false;
    }
    size_t hole = slotOf(id);
    if (!m_slots[hole]) {
        return false;
    }
    m_slots[hole].reset();
    --m_size;
    // Records after the hole that could not stay at their home slot move back into it, so that every record
    // stays reachable from its home without a marker for removed ones.
    const size_t mask = m_slots.size() - 1;
    for (size_t at = (hole + 1) & mask; m_slots[at]; at = (at + 1) & mask) {
        const size_t home = homeOf(m_slots[at]->id);
        const bool homeBetween = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
        if (!homeBetween) {
            m_slots[hole] = std::move(m_slots[at]);
            hole = at;
        }
    }
    return true;
}

const SharedClip* ClipsById::find(const RecordId& id) const
{
    if (m_slots.empty()) {
        return nullptr;
    }
    const SharedClip& slot = m_slots[slotOf(id)];
    return slot ? &slot : nullptr;
}

void ClipsById::rehash(size_t slotCount)
{
    std::vector<SharedClip> old = std::exchange(m_slots, std::vector<SharedClip>(slotCount));
    for (SharedClip& record : old) {
        if (record) {
            m_slots[slotOf(record->id)] = std::move(record);
        }
    }
}

} // namespace quorvel
