#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

// Fixed-size trigram summaries of folded text, so that a scan reads only the parts of a text that may hold
// a word. A text is cut into blocks of `blockBytes`; each block gets a 512-bit Bloom filter (one bit per
// trigram) of every trigram that starts in it or in the `overlap` bytes after it, so that a word of up to
// `overlap` + 2 bytes that starts in a block has all of its trigrams in that block's summary. A missing bit
// proves the word does not start there; a present one only says it may.
namespace quorvel::trigramsig {

constexpr size_t pollInterval = 4096;

// The distinct trigram codes of UTF-8 bytes (three bytes packed into the low 24 bits), sorted; nothing when
// more than `limit` distinct codes occur. `poll` runs at every 4,096th position, 0 included. Needs no
// state of its own, so it runs on any thread.
std::optional<std::vector<uint32_t>> codesOf(std::string_view text, size_t limit,
                                             const std::function<void()>& poll);
// The same codes in the order they first occur, for a caller that needs only the set.
std::optional<std::vector<uint32_t>> unorderedCodesOf(std::string_view text, size_t limit,
                                                      const std::function<void()>& poll);

constexpr size_t blockBytes = 1024;
constexpr size_t overlap = 30;
constexpr size_t wordsPerBlock = 8;

using Mask = std::array<uint64_t, wordsPerBlock>;

// Number of blocks of a text of `length` bytes (none for an empty text).
constexpr size_t blockCount(size_t length)
{
    return (length + blockBytes - 1) / blockBytes;
}

// A text of at most `narrowBytes` bytes (most history items) has one summary of half the width: the two
// halves of its block's bits folded onto each other. Its few trigrams leave most of those bits clear still,
// and a library of short texts keeps half the summaries.
constexpr size_t narrowBytes = 256;
constexpr size_t narrowWords = wordsPerBlock / 2;

constexpr bool isNarrow(size_t length)
{
    return length <= narrowBytes;
}

using Narrow = std::array<uint64_t, narrowWords>;

// Words of the block summaries of a text of `length` bytes: none for a narrow text, whose narrow summary is
// all there is.
constexpr size_t blockWords(size_t length)
{
    return isNarrow(length) ? 0 : blockCount(length) * wordsPerBlock;
}

// Writes the summaries of `text`: `blockWords(text.size())` words of block summaries to `blocks`, and its
// narrow summary to `narrow`, which for a wide text is the union of its blocks folded the same way. A
// narrow summary admits every word that starts anywhere in the text, so one pass over the narrow summaries
// of many texts sets aside most of those that cannot hold a word.
void sign(std::string_view text, uint64_t* blocks, Narrow& narrow);

// The bits a block must hold for `needle` to start in it: the trigrams of its first `overlap` + 2 bytes.
// Empty for a needle of fewer than 3 bytes, which every block may then hold.
Mask maskOf(std::string_view needle);

inline bool mayHold(const uint64_t* block, const Mask& mask)
{
    uint64_t missing = 0;
    for (size_t i = 0; i < wordsPerBlock; ++i) {
        missing |= mask[i] & ~block[i];
    }
    return missing == 0;
}

// A mask folded as narrow summaries are.
inline Narrow narrowed(const Mask& mask)
{
    Narrow folded;
    for (size_t i = 0; i < narrowWords; ++i) {
        folded[i] = mask[i] | mask[i + narrowWords];
    }
    return folded;
}

inline bool mayHoldNarrow(const uint64_t* summary, const Narrow& folded)
{
    uint64_t missing = 0;
    for (size_t i = 0; i < narrowWords; ++i) {
        missing |= folded[i] & ~summary[i];
    }
    return missing == 0;
}

// Calls `found(position)` for occurrences of `needle` inside text[from, to) whose block summary admits
// them, in increasing order, until it returns true; returns whether it did. `summaries` are those of the
// whole text, which starts at offset 0: its narrow summary for a narrow text, else its block summaries.
template <typename Found>
bool findOccurrence(std::string_view text, const uint64_t* summaries, size_t from, size_t to,
                    std::string_view needle, const Mask& mask, Found found)
{
    const size_t length = needle.size();
    if (length == 0 || to > text.size() || from >= to || to - from < length) {
        return false;
    }
    const bool narrow = isNarrow(text.size());
    if (narrow && !mayHoldNarrow(summaries, narrowed(mask))) {
        return false;
    }
    for (size_t block = from / blockBytes; block * blockBytes < to - length + 1; ++block) {
        if (!narrow && !mayHold(summaries + block * wordsPerBlock, mask)) {
            continue;
        }
        // Occurrences that start in this block, and nowhere beyond `to`.
        const size_t start = std::max(from, block * blockBytes);
        const size_t end = std::min(to, (block + 1) * blockBytes + length - 1);
        for (size_t at = start; at + length <= end;) {
            const void* hit = memmem(text.data() + at, end - at, needle.data(), length);
            if (hit == nullptr) {
                break;
            }
            const size_t position = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
            if (found(position)) {
                return true;
            }
            at = position + 1;
        }
    }
    return false;
}

} // namespace quorvel::trigramsig
