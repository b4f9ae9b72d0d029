#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

namespace quorvel {

// A finished, already encrypted backup file on its way to or from the disk. It holds the bytes unchanged;
// the format inside is the store's business.
struct BackupDocument {
    QByteArray data;

    // "Quorvel-" + the date as YYYY-MM-DD + ".quorvelbackup".
    static QString defaultFileName(QDate date);
    // The default name for today's date in UTC.
    static QString defaultFileName();

    // Reads a regular file of at most the backup size limit (a file of exactly the limit is read). Throws
    // AppError "Invalid or oversized backup." for anything else, before reading an oversized file.
    static BackupDocument read(const QString& path);
    // Writes the bytes as they are, atomically and readable by this user only. Throws AppError.
    void write(const QString& path) const;
};

} // namespace quorvel
