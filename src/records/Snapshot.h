#pragma once

#include "records/Clip.h"
#include "records/Json.h"
#include "records/Mutation.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace quorvel {

// The whole library state of this device; the default value is the empty library. Copies are cheap
// (implicitly shared containers).
struct Snapshot {
    QList<Clip> clips;
    QList<Mutation> pending; // the outbox, in queue order
    qint64 cursor = 0;       // relay events up to here have been applied
    // Record id -> relay sequence number of the version last accepted or received.
    QHash<QString, qint64> revisions;
    std::optional<double> lastSynced; // end of the last completed sync
};

QJsonObject toJson(const Snapshot& snapshot);
template <> Snapshot fromJson<Snapshot>(const QJsonValue& value);

} // namespace quorvel
