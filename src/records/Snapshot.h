#pragma once

#include "records/Clip.h"
#include "records/ClipList.h"
#include "records/Json.h"
#include "records/Mutation.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace quorvel {

// The whole library state of this device; the default value is the empty library. Copies are cheap
// (implicitly shared containers; the records themselves are shared, never copied).
struct Snapshot {
    ClipList clips;
    QList<Mutation> pending; // the outbox, in queue order
    qint64 cursor = 0;       // relay events up to here have been applied
    // Record id -> relay sequence number of the version last accepted or received.
    QHash<QString, qint64> revisions;
    std::optional<double> lastSynced; // end of the last completed sync
    // Local records whose push the relay refused as a conflict, held back while the relay's history is
    // read again and queued once more after that re-read. Kept in the file so that a restart in between
    // resumes them instead of losing the edit to the relay's copy; written only when not empty.
    QList<Clip> heldBack;
};

QJsonObject toJson(const Snapshot& snapshot);
template <> Snapshot fromJson<Snapshot>(const QJsonValue& value);

} // namespace quorvel
