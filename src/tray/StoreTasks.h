#pragma once

#include "records/Clip.h"
#include "runtime/Task.h"

#include <QPointer>
#include <QStringList>

namespace quorvel {

class ClipboardStore;

// Store operations that windows start and do not wait for: their outcome shows in the store's published
// state. Each starts on a later turn, when the store may be gone or the task cancelled, and then does
// nothing.
namespace store_tasks {
Task<void> unlockVault(QPointer<ClipboardStore> store);
// The pass runs as the store's own (ClipboardStore::owned): a window that closes meanwhile only stops
// waiting for it, and the pass cannot outlive the store.
Task<void> syncOnce(QPointer<ClipboardStore> store);
Task<void> indexImages(QPointer<ClipboardStore> store);

// Unlocks the Vault, moves the item (or the listed items) into it and locks it again. Start them as the
// store's own (ClipboardStore::owned) so that the Vault is locked again even when the window goes first.
Task<void> moveToVaultAndLock(QPointer<ClipboardStore> store, Clip clip);
// Returns how many items moved.
Task<int> moveFlaggedToVaultAndLock(QPointer<ClipboardStore> store, QStringList ids);
} // namespace store_tasks

} // namespace quorvel
