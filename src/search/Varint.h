#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Whole numbers as variable-length bytes, seven bits a byte, low bits first, for the lengths the index keeps
// beside its texts and keys: most take one byte.
namespace quorvel::varint {

inline void append(std::string& out, size_t value)
{
    while (value >= 0x80) {
        out += static_cast<char>(0x80 | (value & 0x7F));
        value >>= 7;
    }
    out += static_cast<char>(value);
}

// Reads the number at `at + used` and moves `used` past it.
inline size_t read(const char* at, size_t& used)
{
    size_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<uint8_t>(at[used++]);
        value |= size_t{byte & 0x7Fu} << shift;
        if (byte < 0x80) {
            return value;
        }
    }
}

} // namespace quorvel::varint
