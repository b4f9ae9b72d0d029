/*
 * Each coroutine checks the guarded store pointer and cancellation when its body first runs, then
 * awaits one part of the store. The two that move items chain unlock, move and lock, and test the
 * pointer again after each wait because the store can be destroyed meanwhile.
 */
#include "store/StoreTasks.h"

#include "runtime/Cancellation.h"
#include "store/CredentialNotices.h"
#include "store/ImageTextPass.h"
#include "store/LibraryEdits.h"
#include "store/StoreParts.h"
#include "store/SyncEngine.h"
#include "store/VaultSession.h"

namespace quorvel::store_tasks {

Task<void> unlockVault(QPointer<StoreParts> store)
{
    if (store && !isCancelled()) {
        co_await store->vault().unlock();
    }
}

Task<void> syncOnce(QPointer<StoreParts> store)
{
    if (store && !isCancelled()) {
        // False keeps the pass's first page from being a long poll.
        auto pass = store->owned(store->sync().sync(false));
        co_await std::move(pass);
    }
}

Task<void> indexImages(QPointer<StoreParts> store)
{
    if (store && !isCancelled()) {
        co_await store->imageText().run();
    }
}

Task<void> moveToVaultAndLock(QPointer<StoreParts> store, Clip clip)
{
    if (!store || isCancelled()) {
        co_return;
    }
    const bool unlocked = co_await store->vault().unlock();
    if (unlocked && store) {
        auto move = store->edits().moveToVault(clip);
        co_await std::move(move);
        if (store) {
            store->vault().lock();
        }
    }
}

Task<int> moveFlaggedToVaultAndLock(QPointer<StoreParts> store, QStringList ids)
{
    if (!store || isCancelled()) {
        co_return 0;
    }
    const bool unlocked = co_await store->vault().unlock();
    // A false unlock reports 0 and leaves without calling lock.
    if (!unlocked || !store) {
        co_return 0;
    }
    auto moving = store->notices().moveFlaggedToVault(ids);
    const int moved = co_await std::move(moving);
    if (store) {
        store->vault().lock();
    }
    // The count sits in a local, so it is returned even if the store went during the move.
    co_return moved;
}

} // namespace quorvel::store_tasks
