/*
 * Turns byte counts, moments and service times into the values shown in transfer lines. Sizes pick
 * their unit by decimal thresholds and then round; dates go through ICU, with Qt as the fallback.
 */
#include "transfers/TransferFormat.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quorvel {

namespace {

QString withFraction(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(value * scale) / scale;
    return QLocale().toString(rounded, 'f', QLocale::FloatingPointShortest);
}

} // namespace

QString formatByteCount(qint64 bytes)
{
    if (bytes == 1) {
        return QStringLiteral("1 byte");
    }
    if (bytes < 1000) {
        return QLocale().toString(bytes) + QStringLiteral(" bytes");
    }
    const double value = double(bytes);
    // The unit is chosen before rounding, so 999999 bytes read as 1000 KB, not 1 MB.
    if (value < 1e6) {
        return withFraction(value / 1e3, 0) + QStringLiteral(" KB");
    }
    if (value < 1e9) {
        return withFraction(value / 1e6, 1) + QStringLiteral(" MB");
    }
    return withFraction(value / 1e9, 2) + QStringLiteral(" GB");
}

QString formatAbbreviatedDate(const QDateTime& moment)
{
    const icu::Locale locale(QLocale().name().toUtf8().constData());
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
    // ICU returns null when it can't create the format; Qt's short date stands in.
    if (!format) {
        return QLocale().toString(moment.toLocalTime().date(), QLocale::ShortFormat);
    }
    icu::UnicodeString text;
    format->format(static_cast<UDate>(moment.toMSecsSinceEpoch()), text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QDateTime dateOfServiceTime(double milliseconds)
{
    // Out-of-range values (no real service sends them) are pinned to the range a date can hold.
    constexpr double limit = 8.64e15; // 100,000,000 days either side of 1970
    // NaN and infinities become 0, the start of 1970. Clamping comes before the cast because
    // converting an out-of-range double to an integer is undefined.
    const double pinned = std::isfinite(milliseconds) ? std::clamp(milliseconds, -limit, limit) : 0;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(pinned), Qt::UTC);
}

} // namespace quorvel
