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

// A set of distinct trigram codes in an open-addressing table at most half full, one per thread and emptied
// when the set goes: allocating and filling one per text would cost more than the extraction of a short
// text. One set at a time per thread.
class CodeSet {
public:
    // For up to `most` codes.
    explicit CodeSet(size_t most)
    {
        unsigned bits = 4;
        // There are only 2^24 codes, so a table of 2^25 is never more than half full.
        while (bits < 25 && (size_t{1} << bits) < 2 * most) {
            ++bits;
        }
        thread_local std::vector<uint32_t> table;
        if (table.size() < (size_t{1} << bits)) {
            table.assign(size_t{1} << bits, empty);
        }
        m_seen = table.data();
        m_shift = 32 - bits;
        m_mask = (size_t{1} << bits) - 1;
    }
    ~CodeSet()
    {
        for (uint32_t at : m_used) {
            m_seen[at] = empty;
        }
    }
    CodeSet(const CodeSet&) = delete;
    CodeSet& operator=(const CodeSet&) = delete;

    // Whether `code` was new; the set holds it afterwards.
    bool insert(uint32_t code)
    {
        size_t at = ((code * 0x9E3779B1u) >> m_shift) & m_mask;
        while (m_seen[at] != empty && m_seen[at] != code) {
            at = (at + 1) & m_mask;
        }
        if (m_seen[at] == code) {
            return false;
        }
        m_seen[at] = code;
        m_used.push_back(static_cast<uint32_t>(at));
        return true;
    }
    size_t size() const { return m_used.size(); }

private:
    // Codes have 24 bits, so no code equals `empty`.
    static constexpr uint32_t empty = UINT32_MAX;
    uint32_t* m_seen = nullptr;
    // Not 32-bit integers, which the table's stores could otherwise be taken to change.
    size_t m_shift = 0;
    size_t m_mask = 0;
    std::vector<uint32_t> m_used;
};

// Room for the distinct codes of `positions` positions that the extraction keeps before it passes `limit`.
size_t mostCodes(size_t positions, size_t limit)
{
    return std::min(positions, limit == SIZE_MAX ? limit : limit + 1);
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
    CodeSet seen(mostCodes(positions, limit));
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t i = 0; i < positions; ++i) {
        if (i % pollInterval == 0) {
            poll();
        }
        const uint32_t code = codeAt(bytes, i);
        if (!seen.insert(code)) {
            continue;
        }
        codes.push_back(code);
        if (codes.size() > limit) {
            return std::nullopt;
        }
    }
    return codes;
}

size_t pollsOf(std::initializer_list<std::string_view> parts, size_t limit)
{
    size_t length = 0;
    for (std::string_view part : parts) {
        length += part.size();
    }
    if (length < 3) {
        return 0;
    }
    const size_t lastPoll = (length - 3) / pollInterval * pollInterval;
    CodeSet seen(mostCodes(length - 2, limit));
    size_t polls = 0;
    size_t read = 0;
    uint32_t code = 0;
    for (std::string_view part : parts) {
        for (const char byte : part) {
            code = (code << 8 | static_cast<uint8_t>(byte)) & 0xFFFFFF;
            if (++read < 3) {
                continue;
            }
            const size_t position = read - 3;
            if (position % pollInterval == 0) {
                ++polls;
                if (position == lastPoll) {
                    return polls; // no point after it
                }
            }
            if (seen.insert(code) && seen.size() > limit) {
                return polls;
            }
        }
    }
    return polls;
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
