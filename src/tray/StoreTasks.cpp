/*
 * Coroutines that run one store operation each, holding the store through a QPointer. They check
 * it and cancellation before starting, and the two Vault moves check the pointer again after each
 * wait, because the store can be destroyed while they are suspended.
 */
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
        auto pass = store->owned(store->sync(false));
        co_await std::move(pass);
    }
}

Task<void> indexImages(QPointer<ClipboardStore> store)
{
    if (store && !isCancelled()) {
        co_await store->indexImages();
    }
}

Task<void> moveToVaultAndLock(QPointer<ClipboardStore> store, Clip clip)
{
    if (!store || isCancelled()) {
        co_return;
    }
    const bool unlocked = co_await store->unlockVault();
    // A refused unlock ends here, with nothing moved and no lock call.
    if (unlocked && store) {
        auto move = store->moveToVault(clip);
        co_await std::move(move);
        if (store) {
            store->lockVault();
        }
    }
}

Task<int> moveFlaggedToVaultAndLock(QPointer<ClipboardStore> store, QStringList ids)
{
    if (!store || isCancelled()) {
        co_return 0;
    }
    const bool unlocked = co_await store->unlockVault();
    if (!unlocked || !store) {
        co_return 0;
    }
    auto moving = store->moveFlaggedToVault(ids);
    const int moved = co_await std::move(moving);
    // Locks whatever the number moved, zero included; the count was taken before, so it is
    // returned even if the store is gone.
    if (store) {
        store->lockVault();
    }
    co_return moved;
}

} // namespace quorvel::store_tasks
