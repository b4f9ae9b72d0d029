#include "search/KeySlots.h"

#include "runtime/OpenAddressing.h"
#include "search/SearchKeys.h"

#include <QHashFunctions>

namespace quorvel {

namespace {

constexpr size_t smallestTable = 64;

} // namespace

size_t KeySlots::hashOf(std::string_view encoded)
{
    return qHashBits(encoded.data(), encoded.size());
}

size_t KeySlots::placeOf(std::string_view encoded) const
{
    const size_t mask = m_table.size() - 1;
    for (size_t place = hashOf(encoded) & mask;; place = (place + 1) & mask) {
        const uint32_t held = m_table[place];
        if (held == 0 || m_keys.encodedKeyAt(held - 1) == encoded) {
            return place;
        }
    }
}

std::optional<uint32_t> KeySlots::find(std::string_view encoded) const
{
    if (m_table.empty()) {
        return std::nullopt;
    }
    const uint32_t held = m_table[placeOf(encoded)];
    return held == 0 ? std::nullopt : std::optional<uint32_t>(held - 1);
}

std::optional<uint32_t> KeySlots::find(QStringView key) const
{
    if (m_count == 0) {
        return std::nullopt;
    }
    thread_local std::string encoded; // kept, so that a lookup allocates nothing
    encoded.clear();
    SearchKeys::encode(key, encoded);
    return find(std::string_view(encoded));
}

void KeySlots::insert(uint32_t slot)
{
    reserve(m_count + 1);
    m_table[placeOf(m_keys.encodedKeyAt(slot))] = slot + 1;
    ++m_count;
}

void KeySlots::erase(uint32_t slot)
{
    if (m_table.empty()) {
        return;
    }
    const size_t place = placeOf(m_keys.encodedKeyAt(slot));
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
