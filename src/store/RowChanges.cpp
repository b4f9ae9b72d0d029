#include "store/RowChanges.h"

#include <QHash>

namespace quorvel {

RowChanges rowChanges(const ClipList& before, const ClipList& after)
{
    if (before.isEmpty()) { // the first lists: every row is new, no look-up needed
        RowChanges changes;
        changes.inserted.reserve(after.size());
        for (const Clip& record : after) {
            changes.inserted.append(record.id);
        }
        return changes;
    }
    // Keyed by the ids as the records hold them, which makes no text per record.
    QHash<RecordId, const Clip*> old;
    old.reserve(before.size());
    for (const Clip& record : before) {
        old.insert(record.id, &record);
    }
    RowChanges changes;
    QSet<RecordId> present;
    present.reserve(after.size());
    for (const Clip& record : after) {
        present.insert(record.id);
        const auto earlier = old.constFind(record.id);
        if (earlier == old.cend()) {
            changes.inserted.append(record.id);
        } else if (*earlier != &record && !(**earlier == record)) {
            changes.changed.append(record.id);
        }
    }
    for (const Clip& record : before) {
        if (!present.contains(record.id)) {
            changes.removed.append(record.id);
        }
    }
    return changes;
}

} // namespace quorvel
