#pragma once

#include "records/Json.h"
#include "records/RemoteEvent.h"

#include <QJsonObject>
#include <QList>

namespace quorvel {

// One page of relay events in answer to a pull.
struct EventPage {
    QList<RemoteEvent> events; // in the relay's order
    qint64 cursor = 0;         // the "after" of the next pull
    bool hasMore = false;
};

QJsonObject toJson(const EventPage& page);
template <> EventPage fromJson<EventPage>(const QJsonValue& value);

} // namespace quorvel
