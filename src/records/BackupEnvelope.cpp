#include "records/BackupEnvelope.h"

#include <algorithm>

namespace quorvel {

namespace {

// Standard base64 characters, none of which JSON escapes.
bool isBase64Text(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
               u == u'+' || u == u'/' || u == u'=';
    });
}

} // namespace

QJsonObject toJson(const BackupEnvelope& envelope)
{
    return QJsonObject{
        {QStringLiteral("format"), envelope.format},
        {QStringLiteral("version"), envelope.version},
        {QStringLiteral("salt"), envelope.salt},
        {QStringLiteral("payload"), envelope.payload},
    };
}

template <> BackupEnvelope fromJson<BackupEnvelope>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    BackupEnvelope envelope;
    envelope.format = json.requiredString(QStringLiteral("format"));
    envelope.version = json.requiredInteger(QStringLiteral("version"));
    envelope.salt = json.requiredString(QStringLiteral("salt"));
    envelope.payload = json.requiredString(QStringLiteral("payload"));
    return envelope;
}

QByteArray encodeBackupFile(const BackupEnvelope& envelope)
{
    if (!isBase64Text(envelope.payload)) {
        return encodeRecord(envelope);
    }
    BackupEnvelope withoutPayload = envelope;
    withoutPayload.payload.clear();
    QJsonObject head = toJson(withoutPayload);
    head.remove(QStringLiteral("payload"));
    QByteArray file = encodeJson(head);
    file.chop(1); // the closing brace; the payload member follows the others
    file.reserve(file.size() + envelope.payload.size() + 16);
    file += ",\"payload\":\"";
    file += envelope.payload.toLatin1();
    file += "\"}";
    return file;
}

} // namespace quorvel
