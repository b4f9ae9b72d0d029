/*
 * Keeps ascending sets of numbers in regions of a shared arena, each region a chain of runs coded
 * as gaps or as bits. Most changes decode one run, edit it and pass it to rewrite, which encodes
 * it again and shifts what follows; a number above the last can often be appended without that.
 * Growing a region may move the arena's bytes, so positions are kept as offsets and pointers are
 * taken again after resize. m_last and the header's last-run offset must follow every change,
 * because appending relies on both. Reading walks the runs in order.
 */
#include "search/PostingList.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace quorvel {

namespace {

// A region starts with its used length and the place of its last run, each four bytes.
constexpr size_t headerBytes = 8;
// A run starts with its first number (four bytes), its count and its payload's length (two each); the
// length's top bit marks a run of bits instead of gaps.
constexpr size_t runHeaderBytes = 8;
// A payload's length must stay below this value, as both share one two-byte field.
constexpr uint16_t bitsFlag = 0x8000;

// Copies instead of casting the pointer, because payloads of any length leave the run after them
// at an unaligned address.
template <typename T> T load(const uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T> void storeAt(uint8_t* at, T value)
{
    std::memcpy(at, &value, sizeof value);
}

// The bytes writeGap will use, seven bits of the gap to a byte: 127 takes one, 128 takes two, and
// the largest 32-bit gap takes five.
size_t gapLength(uint32_t gap)
{
    return 1 + (gap >= (1u << 7)) + (gap >= (1u << 14)) + (gap >= (1u << 21)) + (gap >= (1u << 28));
}

// Writes the low seven bits first, with the top bit set on every byte but the last: 300 becomes
// 0xAC, 0x02.
size_t writeGap(uint8_t* out, uint32_t gap)
{
    size_t length = 0;
    while (gap >= 0x80) {
        out[length++] = static_cast<uint8_t>(gap | 0x80);
        gap >>= 7;
    }
    out[length++] = static_cast<uint8_t>(gap);
    return length;
}

// Undoes writeGap and leaves `at` behind the last byte read: 0xAC, 0x02 gives 44 + (2 << 7) = 300.
// It stops only at a byte without the top bit, so `at` must stand at the start of a whole gap.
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

// Appends the run of `count` sorted numbers in whichever form is smaller.
void encodeRun(const uint32_t* values, size_t count, std::vector<uint8_t>& out)
{
    size_t gapBytes = 0;
    for (size_t i = 1; i < count; ++i) {
        gapBytes += gapLength(values[i] - values[i - 1]);
    }
    // One bit for each number from the first to the last. The 16 numbers 100 to 115 need 15 bytes
    // as gaps but 15 / 8 + 1 = 2 as bits. A tie goes to gaps, and so does a single number, whose
    // payload is then empty. `count` must be at least one.
    const size_t bitBytes = (values[count - 1] - values[0]) / 8 + 1;
    const bool bits = bitBytes < gapBytes;
    const size_t payload = bits ? bitBytes : gapBytes;
    const size_t at = out.size();
    // The new bytes must be zero, since the bits are set by OR.
    out.resize(at + runHeaderBytes + payload, 0);
    uint8_t* run = out.data() + at;
    storeAt<uint32_t>(run, values[0]);
    storeAt<uint16_t>(run + 4, static_cast<uint16_t>(count));
    storeAt<uint16_t>(run + 6, static_cast<uint16_t>(payload | (bits ? bitsFlag : 0)));
    uint8_t* body = run + runHeaderBytes;
    for (size_t i = 1; i < count; ++i) {
        if (bits) {
            const uint32_t offset = values[i] - values[0];
            body[offset / 8] |= static_cast<uint8_t>(1u << (offset % 8));
        } else {
            body += writeGap(body, values[i] - values[i - 1]);
        }
    }
}

} // namespace

// A run's header in decoded form. `at` counts from the start of the region, not of the arena, so a
// Run stays valid when the region moves, though not when the bytes before or in it change length.
struct PostingList::Run {
    size_t at = 0;
    uint32_t first = 0;
    uint32_t count = 0;
    size_t payload = 0;
    bool bits = false;

    size_t end() const { return at + runHeaderBytes + payload; }

    // Writes the run's numbers to `out`, which has room for them; returns how many.
    size_t decode(const uint8_t* data, uint32_t* out) const
    {
        const uint8_t* body = data + at + runHeaderBytes;
        size_t written = 0;
        out[written++] = first;
        if (bits) {
            // Bit i stands for first + i; the first number's own bit is left clear.
            for (size_t byte = 0; byte < payload; ++byte) {
                // Takes the lowest set bit and clears it, so the numbers come out ascending: with
                // first = 100, byte 1 holding 0x05 gives 108 and 110.
                for (unsigned b = body[byte]; b != 0; b &= b - 1) {
                    out[written++] = first + static_cast<uint32_t>(byte * 8 + std::countr_zero(b));
                }
            }
        } else {
            const uint8_t* const bodyEnd = body + payload;
            uint32_t value = first;
            while (body < bodyEnd) {
                value += readGap(body);
                out[written++] = value;
            }
        }
        return written;
    }
};

// The size of a region is stored nowhere and is worked out from its used length, so allocation and
// release must both use this function. 20 bytes get 24; 130 bytes have a step of 16 and get 144.
size_t PostingList::capacityFor(size_t bytes)
{
    if (bytes == 0) {
        return 0;
    }
    // Small regions in steps of eight bytes, larger ones in eighths of their power of two, so that no more
    // than an eighth of a region is ever unused.
    if (bytes <= 128) {
        return (bytes + 7) / 8 * 8;
    }
    const size_t step = std::bit_floor(bytes) / 8;
    return (bytes + step - 1) / step * step;
}

size_t PostingList::usedBytes(const PostingArena& arena) const
{
    return m_at == noRegion ? 0 : load<uint32_t>(arena.data() + m_at);
}

// Sets the used length to `bytes` and returns the region's start, which may have moved; bytes
// added at the end are left for the caller to write. A failure for size comes before m_at changes,
// so the list still points to its old region.
uint8_t* PostingList::resize(PostingArena& arena, size_t bytes)
{
    const size_t used = usedBytes(arena);
    const size_t capacity = capacityFor(used);
    const size_t wanted = capacityFor(bytes);
    if (wanted > capacity) {
        const size_t at = arena.allocate(wanted);
        if (at + wanted > UINT32_MAX) {
            throw std::length_error("search postings too large");
        }
        if (m_at != noRegion) {
            // Both addresses are taken after allocate, which may have moved the arena's data.
            std::memcpy(arena.data() + at, arena.data() + m_at, used);
            arena.release(capacity);
        }
        m_at = static_cast<uint32_t>(at);
    } else if (wanted < capacity) {
        arena.release(capacity - wanted); // the end of the region, unused until the arena is compacted
    }
    uint8_t* data = arena.data() + m_at;
    storeAt<uint32_t>(data, static_cast<uint32_t>(bytes));
    return data;
}

// The offsets inside a region count from its own start, so the bytes are copied as they are.
// `from` is not changed and counts no garbage for the region left there.
void PostingList::moveTo(const PostingArena& from, PostingArena& to)
{
    if (m_at == noRegion) {
        return;
    }
    const size_t used = usedBytes(from);
    const size_t at = to.allocate(capacityFor(used));
    std::memcpy(to.data() + at, from.data() + m_at, used);
    m_at = static_cast<uint32_t>(at);
}

PostingList::Run PostingList::runAt(const uint8_t* data, size_t at)
{
    const uint16_t payload = load<uint16_t>(data + at + 6);
    return Run{at, load<uint32_t>(data + at), load<uint16_t>(data + at + 4),
               static_cast<size_t>(payload & ~bitsFlag), (payload & bitsFlag) != 0};
}

// Finds the last run that starts at or below `slot`, or the first run when `slot` lies below them
// all. With runs starting at 10, 500 and 900, slot 600 gives the run at 500 and slot 5 the run at
// 10. Only run headers are read.
PostingList::Run PostingList::runFor(const uint8_t* data, uint32_t slot)
{
    const size_t used = load<uint32_t>(data);
    Run run = runAt(data, headerBytes);
    while (run.end() < used) {
        const Run next = runAt(data, run.end());
        if (next.first > slot) {
            break;
        }
        run = next;
    }
    return run;
}

// Restores the last-run offset and m_last by walking the whole region, for when the last run has
// gone. At least one run must remain.
void PostingList::findLast(uint8_t* data)
{
    const size_t used = load<uint32_t>(data);
    Run run = runAt(data, headerBytes);
    while (run.end() < used) {
        run = runAt(data, run.end());
    }
    storeAt<uint32_t>(data + 4, static_cast<uint32_t>(run.at));
    std::array<uint32_t, blockCapacity> values;
    m_last = values[run.decode(data, values.data()) - 1];
}

// Puts `values`, sorted and without repeats, in place of the numbers of `run`; no values take the
// run out. The caller keeps m_size, and must not empty the only run this way.
void PostingList::rewrite(PostingArena& arena, const Run& run, const std::vector<uint32_t>& values)
{
    std::vector<uint8_t> bytes;
    size_t lastRunAt = run.at;
    if (values.size() <= blockCapacity) {
        if (!values.empty()) {
            encodeRun(values.data(), values.size(), bytes);
        }
    } else {
        // A full run splits in two halves, so that the next additions to either find room.
        const size_t half = values.size() / 2;
        encodeRun(values.data(), half, bytes);
        lastRunAt += bytes.size();
        encodeRun(values.data() + half, values.size() - half, bytes);
    }
    uint8_t* data = arena.data() + m_at;
    // Read before resize, which overwrites the used length and may move the region.
    const size_t lastAt = load<uint32_t>(data + 4);
    const size_t used = load<uint32_t>(data);
    const size_t oldLength = run.end() - run.at;
    const size_t tail = used - run.end();
    // A longer run needs the room before the tail can move up; for a shorter one the tail moves
    // down first, so that no byte in use lies beyond the used length.
    if (bytes.size() > oldLength) {
        data = resize(arena, used + bytes.size() - oldLength);
        std::memmove(data + run.at + bytes.size(), data + run.end(), tail);
    } else {
        std::memmove(data + run.at + bytes.size(), data + run.end(), tail);
        data = resize(arena, used - (oldLength - bytes.size()));
    }
    if (!bytes.empty()) {
        std::memcpy(data + run.at, bytes.data(), bytes.size());
    }
    // A later last run only shifts: if it began at 200 and this run grew from 40 to 43 bytes, it
    // now begins at 203.
    if (run.at != lastAt) {
        storeAt<uint32_t>(data + 4, static_cast<uint32_t>(lastAt + bytes.size() - oldLength));
    } else if (values.empty()) {
        findLast(data);
    } else {
        storeAt<uint32_t>(data + 4, static_cast<uint32_t>(lastRunAt));
        m_last = values.back();
    }
}

void PostingList::insert(PostingArena& arena, uint32_t slot)
{
    if (m_at == noRegion) {
        // The first number makes a region of 16 bytes: the header and one run with an empty
        // payload.
        uint8_t* data = resize(arena, headerBytes + runHeaderBytes);
        storeAt<uint32_t>(data + 4, headerBytes);
        storeAt<uint32_t>(data + headerBytes, slot);
        storeAt<uint16_t>(data + headerBytes + 4, 1);
        storeAt<uint16_t>(data + headerBytes + 6, 0);
        m_size = 1;
        m_last = slot;
        return;
    }
    const size_t used = usedBytes(arena);
    if (slot > m_last) {
        const Run last = runAt(arena.data() + m_at, load<uint32_t>(arena.data() + m_at + 4));
        if (!last.bits && last.count < blockCapacity) {
            // Appended to the last run's gaps, which end the region.
            uint8_t gap[5];
            // Coded aside first, because its length decides the region's new size: 103 after 100
            // is a gap of 3 in one byte.
            const size_t length = writeGap(gap, slot - m_last);
            uint8_t* data = resize(arena, used + length);
            std::memcpy(data + used, gap, length);
            storeAt<uint16_t>(data + last.at + 4, static_cast<uint16_t>(last.count + 1));
            storeAt<uint16_t>(data + last.at + 6, static_cast<uint16_t>(last.payload + length));
            m_last = slot;
            ++m_size;
            if (last.count + 1 == blockCapacity) {
                // A full run of close numbers takes less room as bits.
                const Run full = runAt(data, last.at);
                std::vector<uint32_t> values(blockCapacity);
                full.decode(data, values.data());
                rewrite(arena, full, values);
            }
            return;
        }
        // A full last run, in either form, is left alone and a new one starts behind it. A last
        // run of bits that still has room goes through the general path below.
        if (last.count == blockCapacity) {
            uint8_t* data = resize(arena, used + runHeaderBytes);
            storeAt<uint32_t>(data + used, slot);
            storeAt<uint16_t>(data + used + 4, 1);
            storeAt<uint16_t>(data + used + 6, 0);
            storeAt<uint32_t>(data + 4, static_cast<uint32_t>(used));
            m_last = slot;
            ++m_size;
            return;
        }
    }
    const uint8_t* data = arena.data() + m_at;
    const Run run = runFor(data, slot);
    // One place more than the run needs, so that the insertion below does not allocate again.
    std::vector<uint32_t> values(run.count + 1);
    values.resize(run.decode(data, values.data()));
    const auto at = std::lower_bound(values.begin(), values.end(), slot);
    if (at != values.end() && *at == slot) {
        // Already held: neither the bytes nor the count change.
        return;
    }
    values.insert(at, slot);
    rewrite(arena, run, values);
    // Counted only now, since rewrite can throw.
    ++m_size;
}

void PostingList::erase(PostingArena& arena, uint32_t slot)
{
    if (m_at == noRegion || slot > m_last) {
        return;
    }
    const uint8_t* data = arena.data() + m_at;
    const Run run = runFor(data, slot);
    // Only a slot below the first run gets here, as runFor falls back to that run.
    if (slot < run.first) {
        return;
    }
    std::vector<uint32_t> values(run.count);
    run.decode(data, values.data());
    const auto at = std::lower_bound(values.begin(), values.end(), slot);
    if (at == values.end() || *at != slot) {
        return;
    }
    // The last number gives the whole region back here, so rewrite always has another run left
    // when it empties one.
    if (--m_size == 0) {
        arena.release(regionBytes(arena));
        m_at = noRegion;
        m_last = 0;
        return;
    }
    values.erase(at);
    rewrite(arena, run, values);
}

// Adds the numbers in ascending order behind what `out` already holds. The room is made once from
// m_size, which must therefore equal the sum of the run counts.
void PostingList::appendTo(const PostingArena& arena, std::vector<uint32_t>& out) const
{
    if (m_at == noRegion) {
        return;
    }
    const uint8_t* data = arena.data() + m_at;
    const size_t used = load<uint32_t>(data);
    size_t written = out.size();
    out.resize(written + m_size);
    for (size_t at = headerBytes; at < used;) {
        const Run run = runAt(data, at);
        written += run.decode(data, out.data() + written);
        at = run.end();
    }
}

// Keeps the members of `values` that the list holds too. `values` must be ascending, as neither
// side is ever searched backwards.
void PostingList::intersect(const PostingArena& arena, std::vector<uint32_t>& values) const
{
    if (m_at == noRegion) {
        values.clear();
        return;
    }
    // One walk of the runs beside the values, kept in place: a run whose next run starts at or below the
    // next value is passed without being decoded.
    const uint8_t* data = arena.data() + m_at;
    const size_t used = load<uint32_t>(data);
    std::array<uint32_t, blockCapacity> held;
    size_t next = 0;
    size_t kept = 0;
    for (size_t at = headerBytes; at < used && next < values.size();) {
        const Run run = runAt(data, at);
        at = run.end();
        // With runs starting at 10, 500 and 900 and 600 as the next value, the run at 10 is passed
        // because 500 <= 600, and the run at 500 is decoded because 900 > 600.
        if (at < used && load<uint32_t>(data + at) <= values[next]) {
            continue;
        }
        const size_t count = run.decode(data, held.data());
        for (size_t i = 0; i < count && next < values.size(); ++i) {
            while (next < values.size() && values[next] < held[i]) {
                ++next;
            }
            if (next < values.size() && values[next] == held[i]) {
                // `kept` never passes `next`, so this overwrites only values already dealt with.
                values[kept++] = held[i];
                ++next;
            }
        }
    }
    // Drops the values left over when the runs ended first, along with those that did not match.
    values.resize(kept);
}

} // namespace quorvel
