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

// Writes `blocks` full-width summaries of `text` to `out`.
void signBlocks(std::string_view text, uint64_t* out, size_t blocks)
{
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

} // namespace

std::optional<std::vector<uint32_t>> unorderedCodesOf(std::string_view text, size_t limit,
                                                      const std::function<void()>& poll)
{
    std::vector<uint32_t> codes;
    if (text.size() < 3) {
        return codes;
    }
    const size_t positions = text.size() - 2;
    // An open-addressing set at most half full, one per thread and emptied after use: allocating and
    // filling one per text would cost more than the extraction of a short text. Codes have 24 bits, so no
    // code equals `empty`.
    constexpr uint32_t empty = UINT32_MAX;
    unsigned bits = 4;
    // There are only 2^24 codes, so a table of 2^25 is never more than half full.
    while (bits < 25 &&
           (size_t{1} << bits) < 2 * std::min(positions, limit == SIZE_MAX ? limit : limit + 1)) {
        ++bits;
    }
    thread_local std::vector<uint32_t> table;
    if (table.size() < (size_t{1} << bits)) {
        table.assign(size_t{1} << bits, empty);
    }
    uint32_t* seen = table.data();
    const size_t mask = (size_t{1} << bits) - 1;
    std::vector<uint32_t> used;
    struct Emptier {
        uint32_t* seen;
        const std::vector<uint32_t>& used;
        ~Emptier()
        {
            for (uint32_t at : used) {
                seen[at] = empty;
            }
        }
    } emptier{seen, used};
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t i = 0; i < positions; ++i) {
        if (i % pollInterval == 0) {
            poll();
        }
        const uint32_t code = codeAt(bytes, i);
        size_t at = ((code * 0x9E3779B1u) >> (32 - bits)) & mask;
        while (seen[at] != empty && seen[at] != code) {
            at = (at + 1) & mask;
        }
        if (seen[at] == code) {
            continue;
        }
        seen[at] = code;
        used.push_back(static_cast<uint32_t>(at));
        codes.push_back(code);
        if (codes.size() > limit) {
            return std::nullopt;
        }
    }
    return codes;
}

std::optional<std::vector<uint32_t>> codesOf(std::string_view text, size_t limit,
                                             const std::function<void()>& poll)
{
    std::optional<std::vector<uint32_t>> codes = unorderedCodesOf(text, limit, poll);
    if (codes) {
        std::sort(codes->begin(), codes->end());
    }
    return codes;
}

void sign(std::string_view text, uint64_t* out)
{
    if (!isNarrow(text.size())) {
        signBlocks(text, out, blockCount(text.size()));
        return;
    }
    Mask single{};
    signBlocks(text, single.data(), 1);
    const size_t width = narrowWordsOf(text.size());
    const Narrow folded = narrowed(single, width);
    std::copy_n(folded.begin(), width, out);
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
