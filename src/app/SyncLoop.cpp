/*
 * Repeats prune, sync and file refresh until its task is cancelled, and spaces the turns by how
 * the sync went.
 */
#include "app/SyncLoop.h"

#include "app/AppLog.h"
#include "runtime/Cancellation.h"

#include <algorithm>

namespace quorvel {

// Failures from the start sleep 4, 8, 16, 32 and then 60 seconds, as 64 is over the limit. One
// success leaves this doubling at once, whatever the previous sleep was.
SyncLoop::Seconds SyncLoop::nextDelay(Seconds previous, bool synced, const std::optional<Pairing>& pairing)
{
    if (synced) {
        return pairing ? Seconds(pairing->foregroundDelay()) : unpairedDelay;
    }
    return std::min(previous * 2, longestDelay);
}

Task<void> SyncLoop::run(Steps steps)
{
    Seconds delay = initialDelay;
    while (!isCancelled()) {
        steps.prune();
        const bool synced = co_await steps.sync(true);
        co_await steps.refreshFiles();
        delay = nextDelay(delay, synced, steps.pairing());
        qCDebug(appLog) << "Sync loop:" << (synced ? "synced;" : "not synced;") << "next turn in"
                        << delay.count() << "s";
        try {
            co_await steps.sleep(delay);
        } catch (const CancellationError&) {
            // A cancelled sleep only ends the wait early; the loop ends at the check below.
        }
    }
}

} // namespace quorvel
