#pragma once

#include "records/Clip.h"
#include "records/Mutation.h"

#include <QByteArray>
#include <optional>

namespace quorvel {

// A record's or a queued change's JSON text, byte for byte what encodeRecord writes, made without passing
// its long texts (an image's base64, a long text, a Vault box, a sealed change) through a JSON object: Qt's
// object keeps such a text as a second copy and writes it back through a third, which made every record
// with an image cost milliseconds in each journal entry and checkpoint that carried it. A long text that
// needs no escaping is copied straight into the JSON; any other is left to the JSON writer.
void appendRecordJson(QByteArray& out, const Clip& record);
void appendRecordJson(QByteArray& out, const Mutation& change);

// Whether the record's JSON stays within the sync limit. Most records are far below it: a bound from their
// lengths (JSON writes a UTF-16 unit as at most six bytes) answers without encoding them, and a size measured
// off the main thread (`encodedBytes`, give or take an id and two times) answers for the large ones.
bool withinRecordLimit(const Clip& record, std::optional<qint64> encodedBytes = std::nullopt);

template <typename Record> QByteArray recordJson(const Record& record)
{
    QByteArray json;
    appendRecordJson(json, record);
    return json;
}

} // namespace quorvel
