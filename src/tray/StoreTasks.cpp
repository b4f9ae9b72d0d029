#include "tray/StoreTasks.h"

#include "runtime/Cancellation.h"
#include "store/ClipboardStore.h"

namespace quorvel::store_tasks {

Task<void> unlockVault(QPointer<ClipboardStore> store)
{
    if (store && !isCancelled()) {
        co_await store->unlockVault();
    }
}

Task<void> syncOnce(QPointer<ClipboardStore> store)
{
    if (store && !isCancelled()) {
        co_await store->sync(false);
    }
}

Task<void> indexImages(QPointer<ClipboardStore> store)
{
    if (store && !isCancelled()) {
        co_await store->indexImages();
    }
}

} // namespace quorvel::store_tasks
