#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The compact form in which the index keeps its keys, beside each entry's text. A row key names an item or a
// file card by its id, almost always a UUID in its canonical text (lowercase, 8-4-4-4-12), which as text
// costs 41 UTF-16 units and a buffer of its own: "clip:" or "file:" followed by such an id is kept as a byte
// that names the prefix and the id's 16 bytes; any other key as its units, a byte each when every unit is
// below U+0100 and two otherwise, after its length. A key reads back as the very units it was given, and
// encoded keys are equal exactly when the keys are.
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
};

} // namespace quorvel
