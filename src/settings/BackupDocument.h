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

    // Reads a regular file of at most the backup size limit (a file of exactly the limit is read); blocking,
    // so the sheet calls it off the main thread. Throws AppError: "Backup exceeds 512 MB." for a larger
    // file, before reading it; "Invalid or oversized backup." for something that is not a regular file;
    // "Cannot read the chosen backup: " and the reason when the file cannot be opened or read.
    static BackupDocument read(const QString& path);
    // Writes the bytes as they are, atomically and readable by this user only. Throws AppError.
    void write(const QString& path) const;
};

} // namespace quorvel
