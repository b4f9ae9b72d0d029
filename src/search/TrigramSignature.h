#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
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
// How many times `unorderedCodesOf` would poll over the text that `parts` make when joined, without joining
// them: at every 4,096th position until the end, or until more than `limit` distinct codes occurred.
size_t pollsOf(std::initializer_list<std::string_view> parts, size_t limit);

constexpr size_t blockBytes = 1024;
constexpr size_t overlap = 30;
constexpr size_t wordsPerBlock = 8;

using Mask = std::array<uint64_t, wordsPerBlock>;

// Number of blocks of a text of `length` bytes (none for an empty text).
constexpr size_t blockCount(size_t length)
{
    return (length + blockBytes - 1) / blockBytes;
}

// A text of at most `narrowBytes` bytes (most history items) has one narrow summary instead: its block's
// bits folded onto `narrowWordsOf(length)` words, bit b going to bit b modulo the width, so that a summary
// has about a bit for every byte of the text. Its few trigrams leave about half of those bits clear still,
// and a library of short texts keeps a fraction of the full width.
constexpr size_t narrowBytes = 256;
constexpr size_t narrowWords = wordsPerBlock / 2;

constexpr bool isNarrow(size_t length)
{
    return length <= narrowBytes;
}

// The width of a narrow text's summary: one to four words by its length.
constexpr size_t narrowWordsOf(size_t length)
{
    return std::clamp<size_t>((length + 63) / 64, 1, narrowWords);
}

using Narrow = std::array<uint64_t, narrowWords>;

// Words of the summaries of a text of `length` bytes: its narrow summary, or the summaries of its blocks.
constexpr size_t summaryWords(size_t length)
{
    return isNarrow(length) ? narrowWordsOf(length) : blockCount(length) * wordsPerBlock;
}

// Writes the `summaryWords(text.size())` words of the summaries of `text` to `out`. A narrow summary admits
// every word that starts anywhere in the text, so one pass over the narrow summaries of many texts sets
// aside most of those that cannot hold a word; a wide text is looked at block by block.
void sign(std::string_view text, uint64_t* out);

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

// A mask folded onto `width` words as narrow summaries are: bit b of the mask to bit b modulo 64 * width,
// so its word k goes to word k modulo `width`.
inline Narrow narrowed(const Mask& mask, size_t width)
{
    Narrow folded{};
    // Counted round rather than divided: a scan folds a word's mask for every entry it looks at.
    for (size_t k = 0, to = 0; k < wordsPerBlock; ++k) {
        folded[to] |= mask[k];
        to = to + 1 == width ? 0 : to + 1;
    }
    return folded;
}

// A mask folded onto every width of narrow summary, the one of width w at w - 1.
using Folds = std::array<Narrow, narrowWords>;

inline Folds foldsOf(const Mask& mask)
{
    Folds folds;
    for (size_t width = 1; width <= narrowWords; ++width) {
        folds[width - 1] = narrowed(mask, width);
    }
    return folds;
}

inline bool mayHoldNarrow(const uint64_t* summary, const Narrow& folded, size_t width)
{
    // The same steps for every width, so that a scan over summaries of mixed widths does not branch on
    // each: a word beyond the width reads the summary's last word again, against a fold that is empty there.
    uint64_t missing = 0;
#pragma GCC unroll 4
    for (size_t i = 0; i < narrowWords; ++i) {
        missing |= folded[i] & ~summary[std::min(i, width - 1)];
    }
    return missing == 0;
}

// Calls `found(position)` for occurrences of `needle` inside text[from, to) whose block summary admits
// them, in increasing order, until it returns true; returns whether it did. `summaries` are those of the
// whole text, which starts at offset 0, as sign() wrote them.
template <typename Found>
bool findOccurrence(std::string_view text, const uint64_t* summaries, size_t from, size_t to,
                    std::string_view needle, const Mask& mask, Found found)
{
    const size_t length = needle.size();
    if (length == 0 || to > text.size() || from >= to || to - from < length) {
        return false;
    }
    const bool narrow = isNarrow(text.size());
    if (narrow) {
        const size_t width = narrowWordsOf(text.size());
        if (!mayHoldNarrow(summaries, narrowed(mask, width), width)) {
            return false;
        }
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
