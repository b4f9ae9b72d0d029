/*
 * Maps the transfer records to and from JSON. Each record type has one constant table that pairs
 * JSON keys with members, and its toJson and fromJson both go through that table, so writing and
 * reading can't drift apart. A new member therefore needs one entry here, and without it the value
 * is silently lost on a round trip. The key strings are the stored and transmitted form: a C++
 * member can be renamed freely, but changing a key makes existing records fail to read, or lose
 * the value if the member is optional.
 */
#include "transfers/TransferRecords.h"

#include "records/JsonFields.h"

namespace quorvel {

namespace {

// Required members must be present with their type (null counts as missing); optional members are written
// only when set.

// A receiving device's report: which device, its sealed metadata and the service's time stamp of it.
template <typename Report> constexpr auto deviceReportFields(QStringView timeKey, double Report::*time)
{
    // `timeKey` is a view that owns no text, so pass a literal, which lives as long as the tables
    // built from it.
    return jsonFields<Report>(jsonField(u"deviceId", &Report::deviceId),
                              jsonField(u"metadata", &Report::metadata), jsonField(timeKey, time));
}

// The three report tables differ only in the key and member of their time stamp; a report of one
// kind doesn't read as another, because its time key is missing.
constexpr auto transferReceiptFields = deviceReportFields(u"receivedAt", &TransferReceipt::receivedAt);
constexpr auto transferDeliveryFields = deviceReportFields(u"sentAt", &TransferDelivery::sentAt);
constexpr auto transferStateRecordFields = deviceReportFields(u"updated", &TransferStateRecord::updated);

// The members held in std::optional may be absent from a row; the others must be there. An item
// built by upload leaves `created` and `expires` at 0, and these are still written, since 0 is a
// value and not an unset member.
constexpr auto fileTransferFields = jsonFields<FileTransfer>(
    jsonField(u"id", &FileTransfer::id), jsonField(u"size", &FileTransfer::size),
    jsonField(u"chunks", &FileTransfer::chunks), jsonField(u"metadata", &FileTransfer::metadata),
    jsonField(u"wrappedKey", &FileTransfer::wrappedKey), jsonField(u"created", &FileTransfer::created),
    jsonField(u"expires", &FileTransfer::expires), jsonField(u"shared", &FileTransfer::shared),
    jsonField(u"receipts", &FileTransfer::receipts),
    jsonField(u"searchMetadata", &FileTransfer::searchMetadata),
    jsonField(u"deliveries", &FileTransfer::deliveries), jsonField(u"kept", &FileTransfer::kept),
    jsonField(u"shareExpires", &FileTransfer::shareExpires),
    jsonField(u"deliveryStates", &FileTransfer::deliveryStates));

// Metadata without chunk hashes still reads, leaving `chunkHashes` unset, so code that checks
// chunks must handle that case.
constexpr auto transferMetadataFields = jsonFields<TransferMetadata>(
    jsonField(u"name", &TransferMetadata::name), jsonField(u"size", &TransferMetadata::size),
    jsonField(u"chunkHashes", &TransferMetadata::chunkHashes));

// Both members are required, so a file without usable text is stored with an empty `text` and the
// status that tells why.
constexpr auto transferSearchFields = jsonFields<TransferSearch>(
    jsonField(u"text", &TransferSearch::text), jsonField(u"status", &TransferSearch::status));

constexpr auto transferDestinationFields = jsonFields<TransferDestination>(
    jsonField(u"name", &TransferDestination::name), jsonField(u"sender", &TransferDestination::sender));

// `state` is mapped as plain text, with no check against the known states here; an unfamiliar one
// is left for label() to handle.
constexpr auto transferStateFields = jsonFields<TransferState>(
    jsonField(u"name", &TransferState::name), jsonField(u"state", &TransferState::state),
    jsonField(u"progress", &TransferState::progress));

// `deviceId` is optional here although a TransferReceipt requires it, so code that matches devices
// by id must allow for entries without one.
constexpr auto receivedDeviceFields = jsonFields<ReceivedDevice>(
    jsonField(u"name", &ReceivedDevice::name), jsonField(u"receivedAt", &ReceivedDevice::receivedAt),
    jsonField(u"deviceId", &ReceivedDevice::deviceId));

// "search" is read as the search record itself: a value that is not an object fails with the record's own
// sentence, not as a mistyped "search" (as "record" does).
constexpr auto transferItemFields = jsonFields<TransferItem>(
    jsonField(u"record", &TransferItem::record), jsonField(u"name", &TransferItem::name),
    jsonField(u"key", &TransferItem::key), jsonField(u"chunkHashes", &TransferItem::chunkHashes),
    jsonField(u"receivedOn", &TransferItem::receivedOn),
    jsonFieldAs<JsonBareRecordCodec<TransferSearch>>(u"search", &TransferItem::search),
    jsonField(u"destinations", &TransferItem::destinations),
    jsonField(u"incomingFrom", &TransferItem::incomingFrom),
    jsonField(u"deliveryNote", &TransferItem::deliveryNote),
    jsonField(u"incomingState", &TransferItem::incomingState));

} // namespace

QJsonObject toJson(const TransferReceipt& record)
{
    return transferReceiptFields.write(record);
}

// An explicit specialization has to be declared before its first use, which the header does for
// each of these; a new record type needs its declaration there as well.
template <> TransferReceipt fromJson<TransferReceipt>(const QJsonValue& value)
{
    return transferReceiptFields.read(value);
}

QJsonObject toJson(const TransferDelivery& record)
{
    return transferDeliveryFields.write(record);
}

template <> TransferDelivery fromJson<TransferDelivery>(const QJsonValue& value)
{
    return transferDeliveryFields.read(value);
}

QJsonObject toJson(const TransferStateRecord& record)
{
    return transferStateRecordFields.write(record);
}

template <> TransferStateRecord fromJson<TransferStateRecord>(const QJsonValue& value)
{
    return transferStateRecordFields.read(value);
}

QJsonObject toJson(const FileTransfer& record)
{
    return fileTransferFields.write(record);
}

template <> FileTransfer fromJson<FileTransfer>(const QJsonValue& value)
{
    return fileTransferFields.read(value);
}

// Upload seals this form under the file's own key, so name, size and hashes leave the device only
// in encrypted form.
QJsonObject toJson(const TransferMetadata& record)
{
    return transferMetadataFields.write(record);
}

template <> TransferMetadata fromJson<TransferMetadata>(const QJsonValue& value)
{
    return transferMetadataFields.read(value);
}

QJsonObject toJson(const TransferSearch& record)
{
    return transferSearchFields.write(record);
}

template <> TransferSearch fromJson<TransferSearch>(const QJsonValue& value)
{
    return transferSearchFields.read(value);
}

QJsonObject toJson(const TransferDestination& record)
{
    return transferDestinationFields.write(record);
}

template <> TransferDestination fromJson<TransferDestination>(const QJsonValue& value)
{
    return transferDestinationFields.read(value);
}

QJsonObject toJson(const TransferState& record)
{
    return transferStateFields.write(record);
}

template <> TransferState fromJson<TransferState>(const QJsonValue& value)
{
    return transferStateFields.read(value);
}

QJsonObject toJson(const ReceivedDevice& record)
{
    return receivedDeviceFields.write(record);
}

template <> ReceivedDevice fromJson<ReceivedDevice>(const QJsonValue& value)
{
    return receivedDeviceFields.read(value);
}

// The nested `record` keeps its sealed strings as they are, next to the opened values taken from
// them.
QJsonObject toJson(const TransferItem& record)
{
    return transferItemFields.write(record);
}

// Optional members missing from a stored item stay unset, so items saved before an optional member
// was added still load; adding a required one would make them fail.
template <> TransferItem fromJson<TransferItem>(const QJsonValue& value)
{
    return transferItemFields.read(value);
}

} // namespace quorvel
