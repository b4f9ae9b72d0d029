#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

// The slot of each key of the index, found through the keys the index keeps by slot: four bytes a place in
// a table kept at most half full, and no copy of a key or of its hash.
class KeySlots {
public:
    explicit KeySlots(const std::vector<QString>& keys) : m_keys(keys) {}
    KeySlots(const KeySlots&) = delete;
    KeySlots& operator=(const KeySlots&) = delete;

    std::optional<uint32_t> find(const QString& key) const;
    // `slot` holds `key` already; the key is not in the table yet.
    void insert(uint32_t slot);
    // Takes out `key` when it is there, while its slot still holds it.
    void erase(const QString& key);
    size_t size() const { return m_count; }
    void reserve(size_t count);
    size_t heapBytes() const { return m_table.capacity() * sizeof(uint32_t); }

private:
    size_t placeOf(const QString& key) const;
    size_t homeOf(uint32_t held) const { return qHash(m_keys[held - 1]); }

    const std::vector<QString>& m_keys;
    std::vector<uint32_t> m_table; // a slot + 1, or 0 for an empty place
    size_t m_count = 0;
};

} // namespace quorvel
