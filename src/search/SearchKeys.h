#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The keys of the index by slot, each in a compact form in one buffer. A row key names an item or a file
// card by its id, almost always a UUID in its canonical text (lowercase, 8-4-4-4-12), which as text costs
// 41 UTF-16 units and a buffer of its own: "clip:" or "file:" followed by such an id is kept as a byte that
// names the prefix and the id's 16 bytes; any other key as its units, a byte each when every unit is below
// U+0100 and two otherwise, after its length. A key reads back as the very units it was given, and encoded
// keys are equal exactly when the keys are.
class SearchKeys {
public:
    // Appends the compact form of `key` to `out`.
    static void encode(QStringView key, std::string& out);
    static QString decode(std::string_view encoded);
    // Whether `encoded` is the compact form of `key`, worked out without encoding the key.
    static bool holdsKey(std::string_view encoded, QStringView key);
    // Whether the key of `a` comes before that of `b` by Unicode scalars.
    static bool scalarLess(std::string_view a, std::string_view b);
    // The bytes of the compact key that starts at `at`.
    static size_t encodedLength(const char* at);

    size_t size() const { return m_offsets.size(); }
    // A new slot without a key.
    void addSlot() { m_offsets.push_back(none); }
    void reserve(size_t count) { m_offsets.reserve(count); }
    void set(uint32_t slot, QStringView key);
    void clear(uint32_t slot);
    bool holds(uint32_t slot) const { return m_offsets[slot] != none; }
    // The compact form of a slot's key; valid until the next set() or clear().
    std::string_view encodedAt(uint32_t slot) const;
    QString keyAt(uint32_t slot) const { return decode(encodedAt(slot)); }

    size_t heapBytes() const { return m_offsets.capacity() * sizeof(uint32_t) + m_bytes.capacity(); }

private:
    static constexpr uint32_t none = UINT32_MAX;
    void compact();

    std::vector<uint32_t> m_offsets; // by slot, into m_bytes
    std::string m_bytes;
    size_t m_garbage = 0; // bytes of keys no slot holds any more
};

} // namespace quorvel
