#pragma once

// Helpers of the store's Vault tests: those of every test that needs a Vault (VaultPartsTestSupport.h), and
// the facade's own.

#include "StoreTestSupport.h"
#include "VaultPartsTestSupport.h"

namespace quorvel {

// Runs an unlock in the background and keeps its answer.
inline Task<void> recordUnlock(ClipboardStore* store, std::optional<bool>* result)
{
    *result = co_await store->unlockVault();
}

} // namespace quorvel
