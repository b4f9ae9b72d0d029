/*
 * Converts the envelope to and from JSON through one field table, and builds the bytes of a backup
 * file. A base64 payload is spliced into the encoded text of the other members; any other payload
 * takes the ordinary encoding path.
 */
#include "records/BackupEnvelope.h"

#include "records/JsonFields.h"

#include <algorithm>

namespace quorvel {

namespace {

// Standard base64 characters, none of which JSON escapes.
bool isBase64Text(const QString& text)
{
    // An empty text passes too, and gives an empty payload member.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
               u == u'+' || u == u'/' || u == u'=';
    });
}

constexpr auto backupEnvelopeFields = jsonFields<BackupEnvelope>(
    jsonField(u"format", &BackupEnvelope::format), jsonField(u"version", &BackupEnvelope::version),
    jsonField(u"salt", &BackupEnvelope::salt), jsonField(u"payload", &BackupEnvelope::payload));

} // namespace

QJsonObject toJson(const BackupEnvelope& envelope)
{
    return backupEnvelopeFields.write(envelope);
}

template <> BackupEnvelope fromJson<BackupEnvelope>(const QJsonValue& value)
{
    return backupEnvelopeFields.read(value);
}

QByteArray encodeBackupFile(const BackupEnvelope& envelope)
{
    if (!isBase64Text(envelope.payload)) {
        return encodeRecord(envelope);
    }
    BackupEnvelope withoutPayload = envelope;
    withoutPayload.payload.clear();
    QJsonObject head = toJson(withoutPayload);
    // toJson still writes the cleared payload, and leaving it in would give the file two payload
    // members.
    head.remove(QStringLiteral("payload"));
    QByteArray file = encodeJson(head);
    file.chop(1); // the closing brace; the payload member follows the others
    // The added text takes 14 bytes, 12 before the payload and 2 after it, so 16 is enough to
    // avoid another reallocation.
    file.reserve(file.size() + envelope.payload.size() + 16);
    file += ",\"payload\":\"";
    file += envelope.payload.toLatin1();
    file += "\"}";
    return file;
}

} // namespace quorvel
