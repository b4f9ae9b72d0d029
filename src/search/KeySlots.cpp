#include "search/KeySlots.h"

#include "search/OpenAddressing.h"

namespace quorvel {

namespace {

constexpr size_t smallestTable = 64;

} // namespace

size_t KeySlots::placeOf(const QString& key) const
{
    const size_t mask = m_table.size() - 1;
    for (size_t place = qHash(key) & mask;; place = (place + 1) & mask) {
        const uint32_t held = m_table[place];
        if (held == 0 || m_keys[held - 1] == key) {
            return place;
        }
    }
}

std::optional<uint32_t> KeySlots::find(const QString& key) const
{
    if (m_table.empty()) {
        return std::nullopt;
    }
    const uint32_t held = m_table[placeOf(key)];
    return held == 0 ? std::nullopt : std::optional<uint32_t>(held - 1);
}

void KeySlots::insert(uint32_t slot)
{
    reserve(m_count + 1);
    m_table[placeOf(m_keys[slot])] = slot + 1;
    ++m_count;
}

void KeySlots::erase(const QString& key)
{
    if (m_table.empty()) {
        return;
    }
    const size_t place = placeOf(key);
    if (m_table[place] != 0) {
        openaddressing::erasePlace(m_table, place, [this](uint32_t held) { return homeOf(held); });
        --m_count;
    }
}

void KeySlots::reserve(size_t count)
{
    while (count * 2 > m_table.size()) {
        openaddressing::grow(m_table, smallestTable, [this](uint32_t held) { return homeOf(held); });
    }
}

} // namespace quorvel
