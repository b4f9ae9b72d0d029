#include "search/PostingList.h"

#include <algorithm>

namespace quorvel {

namespace {

uint32_t readGap(const uint8_t*& at)
{
    uint32_t gap = 0;
    unsigned shift = 0;
    uint8_t byte = 0;
    do {
        byte = *at++;
        gap |= static_cast<uint32_t>(byte & 0x7F) << shift;
        shift += 7;
    } while ((byte & 0x80) != 0);
    return gap;
}

} // namespace

void PostingList::appendGap(std::vector<uint8_t>& gaps, uint32_t gap)
{
    while (gap >= 0x80) {
        gaps.push_back(static_cast<uint8_t>(gap | 0x80));
        gap >>= 7;
    }
    gaps.push_back(static_cast<uint8_t>(gap));
}

void PostingList::decode(const Block& block, std::vector<uint32_t>& out)
{
    uint32_t value = block.first;
    out.push_back(value);
    const uint8_t* at = block.gaps.data();
    const uint8_t* const end = at + block.gaps.size();
    while (at < end) {
        value += readGap(at);
        out.push_back(value);
    }
}

PostingList::Block PostingList::encode(const uint32_t* values, size_t count)
{
    Block block;
    block.first = values[0];
    block.last = values[count - 1];
    block.count = static_cast<uint32_t>(count);
    block.gaps.reserve(count - 1);
    for (size_t i = 1; i < count; ++i) {
        appendGap(block.gaps, values[i] - values[i - 1]);
    }
    block.gaps.shrink_to_fit();
    return block;
}

size_t PostingList::blockFor(uint32_t slot) const
{
    const auto after =
        std::upper_bound(m_blocks.begin(), m_blocks.end(), slot,
                         [](uint32_t value, const Block& block) { return value < block.first; });
    return after == m_blocks.begin() ? 0 : static_cast<size_t>(after - m_blocks.begin()) - 1;
}

void PostingList::rewrite(size_t block, const std::vector<uint32_t>& values)
{
    const auto at = m_blocks.begin() + static_cast<std::ptrdiff_t>(block);
    if (values.empty()) {
        m_blocks.erase(at);
    } else if (values.size() <= blockCapacity) {
        *at = encode(values.data(), values.size());
    } else {
        // A full run splits in two halves, so that the next additions to either find room.
        const size_t half = values.size() / 2;
        *at = encode(values.data(), half);
        m_blocks.insert(at + 1, encode(values.data() + half, values.size() - half));
    }
}

void PostingList::insert(uint32_t slot)
{
    if (m_blocks.empty()) {
        m_blocks.push_back(Block{slot, slot, 1, {}});
        ++m_size;
        return;
    }
    const size_t index = blockFor(slot);
    Block& block = m_blocks[index];
    if (slot > block.last) {
        // Below the next run's first number, so it goes at the end of this run, or starts a new last run.
        if (block.count < blockCapacity) {
            appendGap(block.gaps, slot - block.last);
            block.last = slot;
            if (++block.count == blockCapacity) {
                block.gaps.shrink_to_fit();
            }
            ++m_size;
            return;
        }
        if (index + 1 == m_blocks.size()) {
            m_blocks.push_back(Block{slot, slot, 1, {}});
            ++m_size;
            return;
        }
    }
    std::vector<uint32_t> values;
    values.reserve(block.count + 1);
    decode(block, values);
    const auto at = std::lower_bound(values.begin(), values.end(), slot);
    if (at != values.end() && *at == slot) {
        return;
    }
    values.insert(at, slot);
    rewrite(index, values);
    ++m_size;
}

void PostingList::erase(uint32_t slot)
{
    if (m_blocks.empty()) {
        return;
    }
    const size_t index = blockFor(slot);
    const Block& block = m_blocks[index];
    if (slot < block.first || slot > block.last) {
        return;
    }
    std::vector<uint32_t> values;
    values.reserve(block.count);
    decode(block, values);
    const auto at = std::lower_bound(values.begin(), values.end(), slot);
    if (at == values.end() || *at != slot) {
        return;
    }
    values.erase(at);
    rewrite(index, values);
    --m_size;
}

void PostingList::appendTo(std::vector<uint32_t>& out) const
{
    out.reserve(out.size() + m_size);
    for (const Block& block : m_blocks) {
        decode(block, out);
    }
}

void PostingList::intersect(std::vector<uint32_t>& values) const
{
    // One walk of the runs beside the values, kept in place: a run that ends below the next value is
    // skipped without being decoded.
    size_t next = 0;
    size_t kept = 0;
    for (const Block& block : m_blocks) {
        if (next == values.size()) {
            break;
        }
        if (block.last < values[next]) {
            continue;
        }
        uint32_t value = block.first;
        const uint8_t* at = block.gaps.data();
        const uint8_t* const end = at + block.gaps.size();
        while (true) {
            while (next < values.size() && values[next] < value) {
                ++next;
            }
            if (next == values.size()) {
                break;
            }
            if (values[next] == value) {
                values[kept++] = value;
                ++next;
            }
            if (at == end) {
                break;
            }
            value += readGap(at);
        }
    }
    values.resize(kept);
}

size_t PostingList::heapBytes() const
{
    size_t bytes = m_blocks.capacity() * sizeof(Block);
    for (const Block& block : m_blocks) {
        bytes += block.gaps.capacity();
    }
    return bytes;
}

} // namespace quorvel
