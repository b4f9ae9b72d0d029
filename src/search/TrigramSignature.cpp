#include "search/TrigramSignature.h"

#include <algorithm>

namespace quorvel::trigramsig {

namespace {

inline uint32_t bitOf(uint32_t code)
{
    // Fibonacci hashing spreads the 24-bit codes over the 512 bits.
    return (code * 0x9E3779B1u) >> 23;
}

inline uint32_t codeAt(const uint8_t* bytes, size_t i)
{
    return uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
}

} // namespace

void sign(std::string_view text, uint64_t* out)
{
    const size_t blocks = blockCount(text.size());
    std::fill(out, out + blocks * wordsPerBlock, uint64_t{0});
    if (text.size() < 3) {
        return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const size_t lastStart = text.size() - 3;
    for (size_t block = 0; block < blocks; ++block) {
        uint64_t* words = out + block * wordsPerBlock;
        const size_t begin = block * blockBytes;
        const size_t end = std::min(lastStart + 1, (block + 1) * blockBytes + overlap);
        for (size_t i = begin; i < end; ++i) {
            const uint32_t bit = bitOf(codeAt(bytes, i));
            words[bit / 64] |= uint64_t{1} << (bit % 64);
        }
    }
}

Mask maskOf(std::string_view needle)
{
    Mask mask{};
    const std::string_view head = needle.substr(0, overlap + 2);
    const auto* bytes = reinterpret_cast<const uint8_t*>(head.data());
    for (size_t i = 0; i + 2 < head.size(); ++i) {
        const uint32_t bit = bitOf(codeAt(bytes, i));
        mask[bit / 64] |= uint64_t{1} << (bit % 64);
    }
    return mask;
}

} // namespace quorvel::trigramsig
