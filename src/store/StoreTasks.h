#pragma once

#include "records/Clip.h"
#include "runtime/Task.h"

#include <QPointer>
#include <QStringList>

namespace quorvel {

class StoreParts;

// Store operations that windows start and do not wait for: their outcome shows in the store's published
// state. Each starts on a later turn, when the store may be gone or the task cancelled, and then does
// nothing.
namespace store_tasks {
Task<void> unlockVault(QPointer<StoreParts> store);
// The pass runs as the store's own (StoreParts::owned): a window that closes meanwhile only stops waiting
// for it, and the pass cannot outlive the store.
Task<void> syncOnce(QPointer<StoreParts> store);
Task<void> indexImages(QPointer<StoreParts> store);

// Unlocks the Vault, moves the item (or the listed items) into it and locks it again. Start them as the
// store's own (StoreParts::owned) so that the Vault is locked again even when the window goes first.
Task<void> moveToVaultAndLock(QPointer<StoreParts> store, Clip clip);
// Returns how many items moved.
Task<int> moveFlaggedToVaultAndLock(QPointer<StoreParts> store, QStringList ids);
} // namespace store_tasks

} // namespace quorvel
