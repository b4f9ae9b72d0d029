#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel {

// Where a table of slots reads the compact key (SearchKeys::encode) of a slot that holds one: the index keeps
// each key beside its entry's text rather than in a list of its own.
class SlotKeys {
public:
    // Valid until the slot's entry changes or the texts move.
    virtual std::string_view encodedKeyAt(uint32_t slot) const = 0;

protected:
    ~SlotKeys() = default;
};

} // namespace quorvel
