#include "store/RecordKeyTable.h"

#include "runtime/OpenAddressing.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace quorvel {

namespace {

constexpr quint64 keyMask = RecordKeyTable::keyLimit;

// Slots for `count` records at most seven eighths full: a lookup reads the record behind each key its run
// holds, so the runs are kept short.
size_t slotsFor(qsizetype count)
{
    return std::bit_ceil(std::max<size_t>(8, size_t(count) + size_t(count) / 7 + 1));
}

} // namespace

quint64 RecordKeyTable::entryOf(size_t hash, Key key)
{
    Q_ASSERT(key < keyLimit);
    // The top 24 bits of the hash: the place comes from them, so a table can move its entries without
    // the ids.
    return (quint64(hash) >> keyBits << keyBits) | (key + 1);
}

size_t RecordKeyTable::homeOf(quint64 entry) const
{
    return size_t(entry >> keyBits) & (m_slots.size() - 1);
}

void RecordKeyTable::reserve(qsizetype count)
{
    if (slotsFor(count) > m_slots.size()) {
        rehash(slotsFor(count));
    }
}

void RecordKeyTable::place(quint64 entry)
{
    const size_t mask = m_slots.size() - 1;
    size_t at = homeOf(entry);
    while (m_slots[at] != 0) {
        at = (at + 1) & mask;
    }
    m_slots[at] = entry;
}

void RecordKeyTable::insert(size_t hash, Key key)
{
    reserve(m_size + 1);
    place(entryOf(hash, key));
    ++m_size;
}

void RecordKeyTable::remove(size_t hash, Key key)
{
    if (m_slots.empty()) {
        return;
    }
    const quint64 entry = entryOf(hash, key);
    const size_t mask = m_slots.size() - 1;
    size_t hole = homeOf(entry);
    while (m_slots[hole] != entry) {
        if (m_slots[hole] == 0) {
            return;
        }
        hole = (hole + 1) & mask;
    }
    openaddressing::erasePlace(m_slots, hole, [this](quint64 held) { return homeOf(held); });
    --m_size;
}

QList<RecordKeyTable::Key> RecordKeyTable::candidates(size_t hash) const
{
    QList<Key> keys;
    if (m_slots.empty()) {
        return keys;
    }
    const quint64 bits = entryOf(hash, 0) & ~keyMask;
    const size_t mask = m_slots.size() - 1;
    for (size_t at = homeOf(bits); m_slots[at] != 0; at = (at + 1) & mask) {
        if ((m_slots[at] & ~keyMask) == bits) {
            keys.append((m_slots[at] & keyMask) - 1);
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

void RecordKeyTable::rehash(size_t slotCount)
{
    const std::vector<quint64> old = std::exchange(m_slots, std::vector<quint64>(slotCount, 0));
    for (const quint64 entry : old) {
        if (entry != 0) {
            place(entry);
        }
    }
}

} // namespace quorvel
