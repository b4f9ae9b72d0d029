#pragma once

#include "search/SlotKeys.h"

#include <QStringView>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel {

// The slot of each key of the index, found through the compact keys the index keeps by slot: four bytes a
// place in a table kept at most half full, and no copy of a key or of its hash.
class KeySlots {
public:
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
    size_t placeOf(std::string_view encoded) const;
    size_t homeOf(uint32_t held) const { return hashOf(m_keys.encodedKeyAt(held - 1)); }
    static size_t hashOf(std::string_view encoded);

    const SlotKeys& m_keys;
    std::vector<uint32_t> m_table; // a slot + 1, or 0 for an empty place
    size_t m_count = 0;
};

} // namespace quorvel
