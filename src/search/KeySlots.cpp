/*
 * Maps compact keys to slots with open addressing and linear probing, reading the keys themselves
 * back through m_keys. Lookup, insertion and removal all go through placeOf, which needs a table
 * that is not empty and has a free place. Insertion reserves first to keep that true.
 */
#include "search/KeySlots.h"

#include "runtime/OpenAddressing.h"
#include "search/SearchKeys.h"

#include <QHashFunctions>
#include <algorithm>

namespace quorvel {

namespace {

constexpr size_t smallestTable = 64;

// At most seven eighths of the places are held.
size_t heldLimit(size_t places)
{
    return places - places / 8;
}

} // namespace

size_t KeySlots::hashOf(std::string_view encoded)
{
    return qHashBits(encoded.data(), encoded.size());
}

// Returns the place that holds the key, or the empty place where its probe ends. The tag is
// compared first, so most other keys are passed without being read. The loop ends because
// heldLimit leaves places empty: 8 of 64.
size_t KeySlots::placeOf(std::string_view encoded, size_t hash) const
{
    const size_t size = m_table.size();
    const uint32_t tag = tagOf(hash) << slotBits;
    for (size_t place = homeOf(hash);; place = place + 1 == size ? 0 : place + 1) {
        const uint32_t held = m_table[place];
        if (held == 0 ||
            ((held & ~slotMask) == tag && m_keys.encodedKeyAt((held & slotMask) - 1) == encoded)) {
            return place;
        }
    }
}

std::optional<uint32_t> KeySlots::find(std::string_view encoded) const
{
    if (m_table.empty()) {
        return std::nullopt;
    }
    const uint32_t held = m_table[placeOf(encoded, hashOf(encoded))];
    return held == 0 ? std::nullopt : std::optional<uint32_t>((held & slotMask) - 1);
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
    // Must come before placeOf, as a rebuild changes every place.
    reserve(m_count + 1);
    const std::string_view encoded = m_keys.encodedKeyAt(slot);
    const size_t hash = hashOf(encoded);
    // The slot is stored plus one, so that slot 0 differs from an empty place.
    m_table[placeOf(encoded, hash)] = tagOf(hash) << slotBits | (slot + 1);
    ++m_count;
}

void KeySlots::erase(uint32_t slot)
{
    if (m_table.empty()) {
        return;
    }
    const std::string_view encoded = m_keys.encodedKeyAt(slot);
    const size_t place = placeOf(encoded, hashOf(encoded));
    if (m_table[place] != 0) {
        // Later keys may have probed past this place, so the removal is given each key's home to
        // keep them reachable.
        openaddressing::erasePlaceOfAnySize(m_table, place,
                                            [this](uint32_t held) { return homeOfHeld(held); });
        --m_count;
    }
}

void KeySlots::reserve(size_t count)
{
    if (count <= heldLimit(m_table.size())) {
        return;
    }
    // A reservation for many keys gets an eighth more room; one key at a time grows the table by half.
    const size_t keys = std::max(count + count / 8, m_count + m_count / 2);
    // Turns a number of keys into places that hold them within the limit: the 57th key in 64
    // places gives 84 keys and 97 places, whose limit is 85.
    rebuild(std::max(smallestTable, keys + keys / 7 + 1));
}

void KeySlots::rebuild(size_t places)
{
    std::vector<uint32_t> old(places, 0);
    // Swapped before the loop, because homeOfHeld works with the size of m_table.
    old.swap(m_table);
    for (const uint32_t held : old) {
        if (held == 0) {
            continue;
        }
        size_t place = homeOfHeld(held);
        // The keys are known to differ, so any empty place will do without comparing them.
        while (m_table[place] != 0) {
            place = place + 1 == places ? 0 : place + 1;
        }
        m_table[place] = held;
    }
}

} // namespace quorvel
