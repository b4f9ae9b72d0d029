#pragma once

#include "runtime/Task.h"

#include <QPointer>

namespace quorvel {

class ClipboardStore;

// Store operations that windows start and do not wait for: their outcome shows in the store's published
// state. Each starts on a later turn, when the store may be gone or the task cancelled, and then does
// nothing.
namespace store_tasks {
Task<void> unlockVault(QPointer<ClipboardStore> store);
Task<void> syncOnce(QPointer<ClipboardStore> store);
Task<void> indexImages(QPointer<ClipboardStore> store);
} // namespace store_tasks

} // namespace quorvel
