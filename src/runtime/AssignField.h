#pragma once

#include <utility>

namespace quorvel {

// The setter of a state object's field: stores `value` and emits `changed` of `owner` when it differs from
// what the field holds; false when the value was already there (nothing is emitted then). `changed` may be a
// signal that `owner` inherits.
template <typename Owner, typename T, typename Value, typename SignalClass>
bool assignField(Owner& owner, T& field, Value&& value, void (SignalClass::*changed)())
{
    if (field == value) {
        return false;
    }
    field = std::forward<Value>(value);
    (owner.*changed)(); // the change signal
    return true;
}

} // namespace quorvel
