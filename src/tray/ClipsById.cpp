#include "tray/ClipsById.h"

#include "runtime/OpenAddressing.h"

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
    const size_t place = slotOf(id);
    if (!m_slots[place]) {
        return false;
    }
    --m_size;
    openaddressing::erasePlace(m_slots, place, [this](const SharedClip& held) { return homeOf(held->id); });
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
