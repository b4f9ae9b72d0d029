#pragma once

#include <QDateTime>
#include <QString>

namespace quorvel {

// Locale-dependent parts of the transfer lines. Both follow QLocale() (the program's default locale), so
// tests can fix it with QLocale::setDefault.

// A file size in decimal units with adaptive precision: "1 byte", "512 bytes", "2 KB", "1.5 MB", "1.25 GB".
QString formatByteCount(qint64 bytes);

// A date in the locale's abbreviated style without time ("Jan 5, 2026" in US English), in the local time
// zone.
QString formatAbbreviatedDate(const QDateTime& moment);

// The date of a service time in milliseconds since 1970.
QDateTime dateOfServiceTime(double milliseconds);

} // namespace quorvel
