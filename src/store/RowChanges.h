#pragma once

#include "records/ClipList.h"

#include <QList>
#include <QStringList>

namespace quorvel {

// What one change of a published list did to its rows, by record id: a list view updates those rows
// instead of starting over. Ids are in the order of the list they are found in (removed: the old one).
struct RowChanges {
    QStringList inserted;
    QStringList removed;
    QStringList changed; // same id, other content

    bool isEmpty() const { return inserted.isEmpty() && removed.isEmpty() && changed.isEmpty(); }
    bool operator==(const RowChanges&) const = default;
};

// The rows that differ between two lists of records with unique ids. The published lists are ordered by
// their records' own fields, so a record only changes place when its content changed: the new list's order
// gives every row its place.
RowChanges rowChanges(const ClipList& before, const ClipList& after);

} // namespace quorvel
