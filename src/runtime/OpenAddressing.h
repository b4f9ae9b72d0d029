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
// holds a default value (0, or a null pointer for tables of pointers). `placeOf(held)` is the home of a held
// value in a table of any size, runs wrapping round at its end.
template <typename Held, typename PlaceOf>
void erasePlaceOfAnySize(std::vector<Held>& table, size_t place, PlaceOf placeOf)
{
    const size_t size = table.size();
    const auto after = [size](size_t at) { return at + 1 == size ? 0 : at + 1; };
    size_t hole = place;
    for (size_t next = after(hole); table[next] != Held{}; next = after(next)) {
        const size_t home = placeOf(table[next]);
        const bool between = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (!between) {
            table[hole] = std::move(table[next]);
            hole = next;
        }
    }
    table[hole] = Held{};
}

// The same for a table whose size is a power of two, where `homeOf(held)` is reduced to a place by its low
// bits.
template <typename Held, typename HomeOf>
void erasePlace(std::vector<Held>& table, size_t place, HomeOf homeOf)
{
    const size_t mask = table.size() - 1;
    erasePlaceOfAnySize(table, place, [&](const Held& held) { return homeOf(held) & mask; });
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
