#pragma once

#include "records/ClipboardBackup.h"

#include <QByteArray>
#include <QString>

namespace quorvel {

// Reads and writes password-protected backup files: the JSON of a BackupEnvelope whose payload is the
// ClipboardBackup sealed under a key derived from the password. Reading reports every failure after the
// size check with one generic sentence, so a wrong password, a damaged file and a malformed library look
// the same. Both directions derive a key (slow) and hold whole files in memory: run them off the main
// thread.
class BackupCrypto {
public:
    BackupCrypto() = delete;

    // The largest backup file that is written or read (512 MiB).
    static constexpr qint64 maximumBytes = 536870912;
    static constexpr qsizetype maximumItems = 100000;
    static constexpr qsizetype minimumPasswordCharacters = 12;
    static constexpr qsizetype maximumPasswordBytes = 1024;

    // The file's bytes. Throws AppError for a weak or oversized password or an oversized result.
    static QByteArray encode(const ClipboardBackup& backup, const QString& password);

    // The backup in the file. Throws AppError "Backup file or password is too large." or the generic
    // "Cannot open this backup. ..." sentence.
    static ClipboardBackup decode(const QByteArray& bytes, const QString& password);

    // Whether a file of this many bytes may be written or read.
    static bool fitsSizeLimit(qint64 bytes) { return bytes <= maximumBytes; }

    // The rules every restored library must meet: at most maximumItems items, unique ids, no deleted
    // items, only ordinary, category or (opened) Vault items, no sealed Vault boxes, valid ids.
    static bool hasValidContent(const ClipboardBackup& backup);

    // 1 to 64 ASCII letters, digits and hyphens, and nothing else (no trailing line break either).
    static bool isValidItemId(const QString& id);
};

} // namespace quorvel
