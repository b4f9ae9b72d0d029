#pragma once

#include "records/Json.h"

#include <QString>

namespace quorvel {

// The backup file itself: a format tag, a version, the salt of the password-derived key and the sealed
// ClipboardBackup. Every member is required when reading.
struct BackupEnvelope {
    QString format = QStringLiteral("Quorvel-backup");
    qint64 version = 1;
    QString salt;
    QString payload;

    bool operator==(const BackupEnvelope&) const = default;
};

QJsonObject toJson(const BackupEnvelope& envelope);
template <> BackupEnvelope fromJson<BackupEnvelope>(const QJsonValue& value);

// The backup file's bytes: the same compact JSON as encodeRecord, written without copying a payload of up
// to hundreds of megabytes through a JSON object (which costs seconds and several copies at that size).
QByteArray encodeBackupFile(const BackupEnvelope& envelope);

} // namespace quorvel
