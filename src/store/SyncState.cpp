/*
 * Derives an item's label afresh on each call from the library's pairing, queue and revisions; the
 * first check that matches decides.
 */
#include "store/SyncState.h"

#include "store/Library.h"

#include <algorithm>

namespace quorvel {

QString syncState(const Library& library, const Clip& record)
{
    if (!library.pairing()) {
        return QStringLiteral("Local");
    }
    const Snapshot& snapshot = library.snapshot();
    const bool queued = std::any_of(snapshot.pending.cbegin(), snapshot.pending.cend(),
                                    [&](const Mutation& change) { return change.id == record.id; });
    // Tested before the revisions, so a record with revision 7 and a queued edit doesn't read as
    // "Synced".
    if (queued) {
        // While paused, an earlier sync error stays out of the label.
        if (library.paused()) {
            return QStringLiteral("Paused");
        }
        return library.lastSyncError() ? QStringLiteral("Retry queued") : QStringLiteral("Pending");
    }
    return snapshot.revisions.contains(record.id) ? QStringLiteral("Synced") : QStringLiteral("Pending");
}

} // namespace quorvel
