#pragma once

#include "records/Json.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace quorvel {

// One queued write of one record to the relay: an outbox entry and the body the relay receives.
struct Mutation {
    QString id;       // id of the record the write carries
    QString mutation; // identifier of this one write
    QString blob;     // the record's JSON sealed under the library key with the record's id
    std::optional<qint64> expectedSeq;
    // Part of the relay format; this program never sets it.
    std::optional<qint64> expectedVaultSeq;

    // An unconditional write with a fresh lower-case mutation id.
    static Mutation make(QString id, QString blob);
};

QJsonObject toJson(const Mutation& mutation);
template <> Mutation fromJson<Mutation>(const QJsonValue& value);

} // namespace quorvel
