#pragma once

// Helpers of the tests of the store itself, which reach the whole store through its facade (ClipboardStore):
// the helpers of every test that opens a store (StorePartsTestSupport.h), and the facade's own.

#include "StorePartsTestSupport.h"

#include "store/ClipboardStore.h"

namespace quorvel {

// Spins the event loop until the store has no sync pass running (passes started by edits included).
inline void waitUntilIdle(ClipboardStore& store)
{
    waitUntilIdle(store.parts());
}

} // namespace quorvel
