/*
 * Keeps a list of slots for each trigram code and answers how long it is, what it holds and which
 * given values are in it. Each call goes through `partOf` to one part, whose table leads to the
 * list and whose arena the list needs for every read or change, so the two must come from the same
 * part. A change updates table and list first and considers compaction last. A code without a list
 * is an ordinary case in every lookup.
 */
#include "search/TrigramPostings.h"

#include "runtime/OpenAddressing.h"

namespace quorvel {

namespace {

constexpr size_t smallestTable = 16;
// An arena below this many bytes is left as it is: compacting it would save little.
constexpr size_t smallestCompaction = 4096;

} // namespace

// Probes linearly and returns the place of `code` or the free place where it would go. The table
// must be non-empty and keep a free place, or the loop would not end for an absent code.
size_t TrigramPostings::Part::placeOf(uint32_t code) const
{
    const size_t mask = m_table.size() - 1;
    for (size_t place = homeOf(code) & mask;; place = (place + 1) & mask) {
        const uint32_t held = m_table[place].code;
        if (held == code || held == noCode) {
            return place;
        }
    }
}

const PostingList* TrigramPostings::Part::find(uint32_t code) const
{
    if (m_count == 0) {
        return nullptr;
    }
    const Place& place = m_table[placeOf(code)];
    return place.code == noCode ? nullptr : &place.list;
}

void TrigramPostings::Part::grow()
{
    // Doubling from 16 keeps the size a power of two, which masking with size - 1 relies on.
    std::vector<Place> old(std::max(m_table.size() * 2, smallestTable));
    old.swap(m_table);
    const size_t mask = m_table.size() - 1;
    for (const Place& place : old) {
        if (place.code == noCode) {
            continue;
        }
        size_t at = homeOf(place.code) & mask;
        while (m_table[at].code != noCode) {
            at = (at + 1) & mask;
        }
        m_table[at] = place;
    }
}

void TrigramPostings::Part::insert(uint32_t code, uint32_t slot)
{
    // Kept at most three quarters full.
    if ((m_count + 1) * 4 > m_table.size() * 3) {
        // Growing comes before `placeOf` because it moves the places. Sixteen places take twelve
        // codes; the thirteenth gives 52 > 48 and doubles the table. An empty table grows here
        // too.
        grow();
    }
    Place& place = m_table[placeOf(code)];
    if (place.code == noCode) {
        place.code = code;
        ++m_count;
    }
    place.list.insert(m_arena, slot);
    compactWhenWasting(2); // while changes come, once garbage takes half
}

void TrigramPostings::Part::erase(uint32_t code, uint32_t slot)
{
    if (m_count == 0) {
        return;
    }
    const size_t at = placeOf(code);
    Place& place = m_table[at];
    if (place.code == noCode) {
        return;
    }
    place.list.erase(m_arena, slot);
    if (place.list.empty()) {
        // Merely blanking the place would end probes early for codes stored beyond it.
        openaddressing::erasePlace(m_table, at, [](const Place& held) { return homeOf(held.code); });
        --m_count;
    }
    compactWhenWasting(2); // while changes come, once garbage takes half
}

void TrigramPostings::Part::compactWhenWasting(size_t waste)
{
    const size_t live = m_arena.size() - m_arena.garbage();
    if (m_arena.capacity() < smallestCompaction ||
        (m_arena.capacity() - live) * waste <= m_arena.capacity()) {
        // Unused room counts both garbage and spare capacity: with a capacity of 8192, a `waste`
        // of 2 compacts once more than 4096 bytes are unused, 8 once more than 1024 are.
        return;
    }
    PostingArena compacted;
    compacted.reserve(live);
    for (Place& place : m_table) {
        if (place.code != noCode) {
            place.list.moveTo(m_arena, compacted);
        }
    }
    m_arena.swap(compacted);
}

size_t TrigramPostings::sizeOf(uint32_t code) const
{
    const PostingList* list = m_parts[partOf(code)].find(code);
    return list == nullptr ? 0 : list->size();
}

void TrigramPostings::appendTo(uint32_t code, std::vector<uint32_t>& out) const
{
    const Part& part = m_parts[partOf(code)];
    if (const PostingList* list = part.find(code)) {
        list->appendTo(part.arena(), out);
    }
}

void TrigramPostings::intersect(uint32_t code, std::vector<uint32_t>& values) const
{
    const Part& part = m_parts[partOf(code)];
    if (const PostingList* list = part.find(code)) {
        list->intersect(part.arena(), values);
    } else {
        // No entry holds an absent code, so nothing can remain.
        values.clear();
    }
}

size_t TrigramPostings::Part::heapBytes() const
{
    size_t bytes = m_table.capacity() * sizeof(Place);
    for (const Place& place : m_table) {
        bytes += place.list.regionBytes(m_arena);
    }
    return bytes;
}

void TrigramPostings::settle()
{
    for (Part& part : m_parts) {
        // This touches every part, so no thread may be adding postings meanwhile.
        part.compactWhenWasting(8);
    }
}

size_t TrigramPostings::codeCount() const
{
    size_t count = 0;
    for (const Part& part : m_parts) {
        // A code belongs to one part only, so the sum counts none twice.
        count += part.size();
    }
    return count;
}

size_t TrigramPostings::heapBytes() const
{
    size_t bytes = 0;
    for (const Part& part : m_parts) {
        bytes += part.heapBytes();
    }
    return bytes;
}

} // namespace quorvel
