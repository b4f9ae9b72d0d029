#pragma once

#include "records/Json.h"

#include <QJsonObject>
#include <QString>

namespace quorvel {

// One record version as the relay hands it out.
struct RemoteEvent {
    QString id;
    qint64 seq = 0;
    QString blob;
};

QJsonObject toJson(const RemoteEvent& event);
template <> RemoteEvent fromJson<RemoteEvent>(const QJsonValue& value);

} // namespace quorvel
