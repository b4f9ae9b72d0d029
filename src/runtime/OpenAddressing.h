#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Helpers for tables placed by linear probing, whose empty places hold a default value (0, or a null
// pointer); `grow` serves tables of 32-bit ids, held as id + 1. The tables keep no hashes of their own:
// `homeOf(held)` works out where a held value belongs.
namespace quorvel::openaddressing {

// Empties `place`, moving back into the hole each later value of its run that belongs at or before it, so
// that every value stays reachable from its home without markers for removed ones. A place is empty when it
// holds a default value (0, or a null pointer for tables of pointers).
template <typename Held, typename HomeOf>
void erasePlace(std::vector<Held>& table, size_t place, HomeOf homeOf)
{
    const size_t mask = table.size() - 1;
    size_t hole = place;
    for (size_t next = (hole + 1) & mask; table[next] != Held{}; next = (next + 1) & mask) {
        const size_t home = homeOf(table[next]) & mask;
        const bool between = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (!between) {
            table[hole] = std::move(table[next]);
            hole = next;
        }
    }
    table[hole] = Held{};
}

// A table of twice the size (at least `minimum` places) holding the same values.
template <typename HomeOf> void grow(std::vector<uint32_t>& table, size_t minimum, HomeOf homeOf)
{
    std::vector<uint32_t> old(std::max(table.size() * 2, minimum), 0);
    old.swap(table);
    const size_t mask = table.size() - 1;
    for (const uint32_t held : old) {
        if (held == 0) {
            continue;
        }
        size_t place = homeOf(held) & mask;
        while (table[place] != 0) {
            place = (place + 1) & mask;
        }
        table[place] = held;
    }
}

} // namespace quorvel::openaddressing
