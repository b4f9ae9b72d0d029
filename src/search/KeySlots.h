#pragma once

#include "search/SlotKeys.h"

#include <QStringView>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel {

// The slot of each key of the index, found through the compact keys the index keeps by slot: four bytes a
// place and no copy of a key. Each place holds a few bits of its key's hash beside the slot, so that a probe
// reads the key of a slot only when those bits agree: the table can then be kept up to seven eighths full,
// at any size, with probes that stay within its own memory.
class KeySlots {
public:
    // Slots at or above this are not held.
    static constexpr uint32_t slotLimit = (uint32_t{1} << 26) - 2;

    explicit KeySlots(const SlotKeys& keys) : m_keys(keys) {}
    KeySlots(const KeySlots&) = delete;
    KeySlots& operator=(const KeySlots&) = delete;

    // By the key's compact form (SearchKeys::encode).
    std::optional<uint32_t> find(std::string_view encoded) const;
    std::optional<uint32_t> find(QStringView key) const;
    // `slot` holds its key already; the key is not in the table yet.
    void insert(uint32_t slot);
    // Takes out the key of `slot` when it is there, while the slot still holds it.
    void erase(uint32_t slot);
    size_t size() const { return m_count; }
    void reserve(size_t count);
    size_t heapBytes() const { return m_table.capacity() * sizeof(uint32_t); }

private:
    // A held place: the tag in the top bits, the slot + 1 below; 0 is an empty place.
    static constexpr unsigned slotBits = 26;
    static constexpr uint32_t slotMask = (uint32_t{1} << slotBits) - 1;

    static size_t hashOf(std::string_view encoded);
    static uint32_t tagOf(size_t hash) { return static_cast<uint32_t>(hash & 0x3F); }
    size_t homeOf(size_t hash) const
    {
        return static_cast<size_t>((static_cast<unsigned __int128>(hash) * m_table.size()) >> 64);
    }
    size_t homeOfHeld(uint32_t held) const
    {
        return homeOf(hashOf(m_keys.encodedKeyAt((held & slotMask) - 1)));
    }
    size_t placeOf(std::string_view encoded, size_t hash) const;
    void rebuild(size_t places);

    const SlotKeys& m_keys;
    std::vector<uint32_t> m_table;
    size_t m_count = 0;
};

} // namespace quorvel
