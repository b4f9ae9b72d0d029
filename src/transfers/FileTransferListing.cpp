// Listing: every transfer row opened and verified into the decrypted view the program works with.

#include "platform/Base64.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Detached.h"
#include "transfers/ChunkFile.h"
#include "transfers/FileTransferOperations.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quorvel {

namespace {

// The opened bytes of a JSON text that holds one string.
QString decodeJsonString(const QByteArray& bytes)
{
    // The brackets turn a bare string into a one-element array, since a JSON document
    // traditionally has an object or array at its top. The bytes "abc", quotes included, become
    // ["abc"].
    const QJsonDocument document = QJsonDocument::fromJson("[" + bytes + "]");
    const QJsonArray array = document.array();
    // The size test also refuses empty input, which gives [], and two strings joined by a comma,
    // which would parse as a valid array.
    if (!document.isArray() || array.size() != 1 || !array.first().isString()) {
        throw JsonError::notJson();
    }
    return array.first().toString();
}

// Failure to open and failure to decode give the same empty result, so callers cannot tell a
// damaged part from one sealed with another key.
template <typename T>
std::optional<T> openOptional(const QString& sealed, const QString& key, const QString& aad)
{
    try {
        return decodeRecord<T>(VaultCrypto::open(sealed, key, aad));
    } catch (const std::exception&) { // optional parts that do not open are left out
        return std::nullopt;
    }
}

std::optional<QString> openOptionalString(const QString& sealed, const QString& key, const QString& aad)
{
    try {
        return decodeJsonString(VaultCrypto::open(sealed, key, aad));
    } catch (const std::exception&) { // optional parts that do not open are left out
        return std::nullopt;
    }
}

// Opens the key and metadata of a row and checks them against it; throws when the row cannot be trusted.
TransferItem openRequired(const FileTransfer& row, const QString& libraryKey)
{
    TransferItem item;
    item.record = row;
    // Keys are layered: the library key opens the file's own key, and that key opens everything
    // else in the row. The row id in the associated data ties each sealed value to its row, so one
    // copied from another row does not open.
    item.key =
        decodeJsonString(VaultCrypto::open(row.wrappedKey, libraryKey, QStringLiteral("file-key:") + row.id));
    const auto metadata = decodeRecord<TransferMetadata>(
        VaultCrypto::open(row.metadata, item.key, QStringLiteral("file-meta:") + row.id));
    // The plain size and chunk count of the row must agree with the sealed size, because
    // download() takes its loop count and expected chunk lengths from the row. Empty files are
    // refused as well.
    if (metadata.size < 1 || metadata.size != row.size || metadata.size > FileTransferClient::maximumSize ||
        row.chunks != chunkCountFor(metadata.size)) {
        throw AppError::message(QStringLiteral("Invalid file metadata"));
    }
    if (metadata.chunkHashes) {
        // A missing hash list is accepted, but one that is present must have an entry for each
        // chunk, each decoding to 32 bytes. The text form is what is kept, since storeChunk()
        // compares text.
        const bool consistent = metadata.chunkHashes->size() == row.chunks &&
                                std::all_of(metadata.chunkHashes->cbegin(), metadata.chunkHashes->cend(),
                                            [](const QString& hash) {
                                                const auto digest = decodeBase64Strict(hash);
                                                return digest && digest->size() == 32;
                                            });
        if (!consistent) {
            throw AppError::message(QStringLiteral("Invalid file integrity metadata"));
        }
    }
    item.name = metadata.name;
    item.chunkHashes = metadata.chunkHashes;
    return item;
}

// The newest state report of `deviceId` made at or after the delivery; unreadable, it gives no state.
std::optional<TransferState> deliveryState(const TransferItem& item, const TransferDelivery& delivery)
{
    // The list is held here: `newest` points into it after the loop.
    const QList<TransferStateRecord> states =
        item.record.deliveryStates.value_or(QList<TransferStateRecord>());
    const TransferStateRecord* newest = nullptr;
    for (const TransferStateRecord& row : states) {
        // A report older than the delivery belongs to an earlier sending and is skipped. For a
        // delivery at 10:00 with reports at 09:50 and 10:05, the second is taken. On equal times
        // the later entry in the list wins.
        if (row.deviceId == delivery.deviceId && row.updated >= delivery.sentAt &&
            (!newest || row.updated >= newest->updated)) {
            newest = &row;
        }
    }
    if (!newest) {
        return std::nullopt;
    }
    // If the newest report does not open, there is no fallback to an older one, which could show
    // an outdated state.
    return openOptional<TransferState>(
        newest->metadata, item.key, QStringLiteral("file-state:") + item.record.id + u':' + newest->deviceId);
}

void openReceipts(TransferItem& item)
{
    QList<ReceivedDevice> received;
    for (const TransferReceipt& receipt : item.record.receipts.value_or(QList<TransferReceipt>())) {
        const auto name =
            openOptionalString(receipt.metadata, item.key,
                               QStringLiteral("file-receipt:") + item.record.id + u':' + receipt.deviceId);
        if (name) {
            received.append({*name, receipt.receivedAt, receipt.deviceId});
        }
    }
    // Set even when no receipt opened, because openDeliveries() dereferences this optional without
    // testing it.
    item.receivedOn = received;
}

void openSearch(TransferItem& item)
{
    if (!item.record.searchMetadata) {
        return;
    }
    auto search = openOptional<TransferSearch>(*item.record.searchMetadata, item.key,
                                               QStringLiteral("file-search:") + item.record.id);
    if (search) {
        // The text comes from stored metadata, so its bound is applied again here before the item
        // carries it.
        search->text = TransferSearch::bounded(search->text);
        item.search = search;
    }
}

void openDeliveries(TransferItem& item, const std::optional<QString>& ownDevice)
{
    QList<QString> destinations;
    std::optional<QString> ownNote;
    for (const TransferDelivery& delivery : item.record.deliveries.value_or(QList<TransferDelivery>())) {
        const auto destination = openOptional<TransferDestination>(
            delivery.metadata, item.key,
            QStringLiteral("file-send:") + item.record.id + u':' + delivery.deviceId);
        // A delivery whose destination does not open is left out entirely, since it has no name to
        // show.
        if (!destination) {
            continue;
        }
        const bool received =
            std::any_of(item.receivedOn->cbegin(), item.receivedOn->cend(),
                        [&](const ReceivedDevice& device) { return device.deviceId == delivery.deviceId; });
        const auto state = deliveryState(item, delivery);
        // The device's own report comes first, then a receipt, then the waiting text. A delivery
        // to "Laptop" with a receipt but no readable report reads "Laptop: Downloaded".
        const QString label = state ? state->label()
                                    : (received ? QStringLiteral("Downloaded")
                                                : QStringLiteral("Waiting for device confirmation"));
        destinations.append(destination->name + QStringLiteral(": ") + label);
        // For the device running this code the sender matters more than the destination, so the
        // note becomes "From Phone · Downloaded", for example. With several deliveries to this
        // device, the last readable one in the list decides all three values.
        if (ownDevice && *ownDevice == delivery.deviceId) {
            item.incomingFrom = destination->sender;
            // Taken from the report alone: a receipt without one affects the label but leaves this
            // empty. report() later reads the value to protect "saved".
            item.incomingState = state ? std::optional<QString>(state->state) : std::nullopt;
            ownNote = QStringLiteral("From ") + destination->sender + QStringLiteral(" · ") + label;
        }
    }
    item.destinations = destinations;
    // The note about this device replaces the list of destinations, which remains available in its
    // own field.
    if (ownNote) {
        item.deliveryNote = ownNote;
    } else if (!destinations.isEmpty()) {
        item.deliveryNote = QStringList(destinations).join(u'\n');
    }
}

TransferListing openRows(const QList<FileTransfer>& rows, const QString& libraryKey,
                         const std::optional<QString>& ownDevice)
{
    TransferListing listing;
    for (const FileTransfer& row : rows) {
        // Declared outside the try so that only the required parts can make a row unreadable. The
        // optional parts opened below leave gaps instead.
        TransferItem item;
        try {
            item = openRequired(row, libraryKey);
        } catch (const std::exception&) { // reported through `unreadable`; the other rows still list
            listing.unreadable.append(row.id);
            continue;
        }
        // Receipts go first: openDeliveries() looks up each device in the list this call fills.
        openReceipts(item);
        openSearch(item);
        openDeliveries(item, ownDevice);
        listing.items.append(item);
    }
    return listing;
}

} // namespace

Task<TransferListing> FileTransferOperations::listing(ClientPointer self)
{
    try {
        // Listing does not depend on registration, so an ordinary failure here is passed over.
        // Cancellation is rethrown, because the caller no longer wants the result.
        co_await self->registerDevice();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) { // registration is retried by the next registering call
    }
    const QByteArray body = co_await self->request(QString());
    // Decoding and opening a long listing takes a while: off the main thread.
    auto open = [body, libraryKey = self->libraryKey(), ownDevice = self->deviceID()] {
        // Parsed inside the worker but outside the per-row handling, so a malformed reply fails
        // the whole listing where a row that does not open only adds its id to `unreadable`.
        const JsonObjectReader reply(parseJson(body));
        return openRows(reply.requiredList<FileTransfer>(QStringLiteral("files")), libraryKey, ownDevice);
    };
    co_return co_await detached(Priority::UserInitiated, std::move(open));
}

namespace {

// Takes the task by value, so the coroutine frame owns it while waiting. Only the items are passed
// on; callers that need the ids of unreadable rows must use listing().
Task<QList<TransferItem>> itemsOf(Task<TransferListing> listing)
{
    TransferListing opened = co_await std::move(listing);
    co_return std::move(opened.items);
}

} // namespace

Task<QList<TransferItem>> FileTransferClient::list()
{
    return itemsOf(listing());
}

} // namespace quorvel
