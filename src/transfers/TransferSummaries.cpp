// The display lines of a transfer and of a delivery state.

#include "records/CountedText.h"
#include "transfers/TransferFormat.h"
#include "transfers/TransferRecords.h"

#include <QStringList>
#include <cmath>
#include <limits>

namespace quorvel {

namespace {

const QString separator = QStringLiteral(" · ");

// Whole days from `now` until `expiry`, rounded up; pinned to the 64-bit range.
qint64 daysUntil(double expiryMilliseconds, const QDateTime& now)
{
    // Both times become seconds before the division by 86400: 36 hours ahead is 129600 s, or 1.5
    // days, which rounds up to 2, and one hour ahead counts as 1.
    const double seconds = expiryMilliseconds / 1000.0 - double(now.toMSecsSinceEpoch()) / 1000.0;
    const double days = std::ceil(seconds / 86400.0);
    // Converting a double outside the range of qint64 is undefined, so the bound of 9.2e18 sits
    // just under 2^63 (about 9.22e18). NaN compares false with zero and so ends at the maximum.
    if (!std::isfinite(days) || days >= 9.2e18) {
        return days < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    }
    if (days <= -9.2e18) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(days);
}

} // namespace

QString TransferState::label() const
{
    if (state == QLatin1String("downloading")) {
        return QStringLiteral("Downloading · %1%").arg(progress);
    }
    if (state == QLatin1String("downloaded")) {
        return QStringLiteral("Downloaded · ready to save or open");
    }
    if (state == QLatin1String("saved")) {
        return QStringLiteral("Saved");
    }
    if (state == QLatin1String("failed")) {
        return QStringLiteral("Download failed · retry available");
    }
    // Any state not matched above, an unknown one included, reads as waiting.
    return QStringLiteral("Waiting for device confirmation");
}

QString TransferItem::searchSummary() const
{
    return search ? search->status : QStringLiteral("Contents not indexed");
}

QString TransferItem::deliverySummary() const
{
    // The order of these checks is the precedence: an explicit note, even an empty one, wins over
    // receipts, receipts over an incoming sender, and that over pending destinations.
    if (deliveryNote) {
        return *deliveryNote;
    }
    if (receivedOn && !receivedOn->isEmpty()) {
        const ReceivedDevice* latest = &receivedOn->first();
        for (const ReceivedDevice& device : *receivedOn) {
            // The strict comparison keeps the device listed first when two share the latest
            // receipt time.
            if (device.receivedAt > latest->receivedAt) {
                latest = &device;
            }
        }
        return QStringLiteral("Downloaded on ") + latest->name;
    }
    if (incomingFrom) {
        return QStringLiteral("Incoming from ") + *incomingFrom + QStringLiteral(" · Receive file");
    }
    if (destinations && !destinations->isEmpty()) {
        // Several destinations stand on lines of their own, and the waiting note follows the last
        // one.
        return destinations->join(u'\n') + QStringLiteral(" · waiting for receipt");
    }
    return QStringLiteral("Uploaded · ready to download");
}

bool TransferItem::isKept() const
{
    // Only the value 1 means kept; with any other value the retention texts treat the item as
    // temporary.
    return record.kept == 1;
}

QString TransferItem::retentionSummary() const
{
    // Reads the clock once and passes it on; the overload with a given time makes the result
    // repeatable.
    return retentionSummary(QDateTime::currentDateTimeUtc());
}

QString TransferItem::retentionSummary(const QDateTime& now) const
{
    if (isKept()) {
        return QStringLiteral("Kept until you delete it · Uses ") + formatByteCount(record.size) +
               QStringLiteral(" of storage");
    }
    const qint64 days = daysUntil(record.expires, now);
    // Zero and negative day counts share one wording, so a negative number never reaches the text.
    const QString relative = days >= 1 ? countedText(days, QStringLiteral("Expires in %1 day"),
                                                     QStringLiteral("Expires in %1 days"))
                                       : QStringLiteral("Expires today");
    return QStringLiteral("Temporary") + separator + relative + QStringLiteral(" (") +
           formatAbbreviatedDate(expiryDate()) + u')';
}

QDateTime TransferItem::expiryDate() const
{
    return dateOfServiceTime(record.expires);
}

QString TransferItem::retentionAction() const
{
    // Offers the opposite of the current retention, and names the storage cost only when the file
    // would become kept.
    if (isKept()) {
        return QStringLiteral("Make temporary (7 days)");
    }
    return QStringLiteral("Keep file · Uses ") + formatByteCount(record.size);
}

QString TransferItem::linkSummary() const
{
    // The expiry is optional and is dereferenced below, so a shared record without one yields an
    // empty line as well.
    if (record.shared != 1 || !record.shareExpires) {
        return {};
    }
    return QStringLiteral("Link expires ") + formatAbbreviatedDate(dateOfServiceTime(*record.shareExpires));
}

} // namespace quorvel
