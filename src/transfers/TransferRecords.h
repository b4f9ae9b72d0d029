#pragma once

#include "platform/PdfReader.h"
#include "records/Json.h"
#include "runtime/Cancellation.h"
#include "runtime/UserFacingError.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace quorvel {

// The records the transfer service keeps and the decrypted view of them that the program works with. Plain
// values with free toJson/fromJson: required members must be present with their type (null counts as
// missing), optional members are written only when set, unknown members are ignored. Service times are
// milliseconds since 1970 (created, expires, shareExpires) or the service's own stamps (receivedAt, sentAt,
// updated), only compared with one another.

// A device that received the file; written by other clients of the service.
struct TransferReceipt {
    QString deviceId;
    QString metadata; // the device's name as a JSON string, sealed under the file key
    double receivedAt = 0;

    bool operator==(const TransferReceipt&) const = default;
};

// One send of the file to a device.
struct TransferDelivery {
    QString deviceId;
    QString metadata; // sealed TransferDestination
    double sentAt = 0;

    bool operator==(const TransferDelivery&) const = default;
};

// One delivery-state report of a receiving device.
struct TransferStateRecord {
    QString deviceId;
    QString metadata; // sealed TransferState
    double updated = 0;

    bool operator==(const TransferStateRecord&) const = default;
};

// One row of the transfer list, exactly as the service returns it.
struct FileTransfer {
    QString id; // lower-case UUID chosen by the uploading client
    qint64 size = 0;
    qint64 chunks = 0;
    QString metadata;   // sealed TransferMetadata
    QString wrappedKey; // the file key, sealed under the library key
    double created = 0;
    double expires = 0;
    qint64 shared = 0; // 1 while a sharing link exists
    std::optional<QList<TransferReceipt>> receipts;
    std::optional<QString> searchMetadata; // sealed TransferSearch
    std::optional<QList<TransferDelivery>> deliveries;
    std::optional<qint64> kept; // 1: stays until deleted
    std::optional<double> shareExpires;
    std::optional<QList<TransferStateRecord>> deliveryStates;

    bool operator==(const FileTransfer&) const = default;
};

// The file's description, sealed into FileTransfer::metadata.
struct TransferMetadata {
    QString name;
    qint64 size = 0;
    std::optional<QList<QString>> chunkHashes; // base64 SHA-256 of each plain chunk, in order

    bool operator==(const TransferMetadata&) const = default;
};

// Search data of a file, sealed into FileTransfer::searchMetadata.
struct TransferSearch {
    // The longest search text, in UTF-8 bytes.
    static constexpr qsizetype limit = 32768;

    QString text;
    QString status; // one-line indexing status shown to the user

    // The longest prefix of whole Unicode scalars whose UTF-8 form fits `limit` bytes.
    static QString bounded(const QString& text);

    // The search text of a local copy of a file; `name` (the transfer's file name) alone decides the
    // format, and PDF files are read through `pdf` (without one they read as unreadable). Blocking: run it
    // off the main thread. Throws the file's read errors and CancellationError when `token` is cancelled
    // between PDF pages; every other outcome is a result with its status.
    static TransferSearch extract(const QString& path, const QString& name, const PdfReader& pdf,
                                  const CancellationToken& token = CancellationToken());

    bool operator==(const TransferSearch&) const = default;
};

// Who sent the file to which device, sealed into TransferDelivery::metadata.
struct TransferDestination {
    QString name;   // the receiving device
    QString sender; // the sending device

    bool operator==(const TransferDestination&) const = default;
};

// One delivery-state report, sealed into TransferStateRecord::metadata.
struct TransferState {
    QString name;  // the reporting device
    QString state; // "downloading", "downloaded", "saved" or "failed"
    qint64 progress = 0;

    // The state's display line; any state text other than the four known ones waits for confirmation.
    QString label() const;

    bool operator==(const TransferState&) const = default;
};

// A receipt after opening.
struct ReceivedDevice {
    QString name;
    double receivedAt = 0;
    std::optional<QString> deviceId;

    bool operator==(const ReceivedDevice&) const = default;
};

// The decrypted view of one transfer. It holds the file key in plain form: store it only inside sealed
// storage.
struct TransferItem {
    FileTransfer record;
    QString name;
    QString key; // the file's own key, base64 of 32 bytes
    std::optional<QList<QString>> chunkHashes;
    std::optional<QList<ReceivedDevice>> receivedOn;
    std::optional<TransferSearch> search;
    std::optional<QList<QString>> destinations;
    std::optional<QString> incomingFrom;
    std::optional<QString> deliveryNote;
    std::optional<QString> incomingState;

    const QString& id() const { return record.id; }

    // Display lines (fixed English words; byte counts and dates in the user's locale).
    QString searchSummary() const;
    QString deliverySummary() const;
    bool isKept() const;
    QString retentionSummary() const; // against the current time
    QString retentionSummary(const QDateTime& now) const;
    QDateTime expiryDate() const;
    QString retentionAction() const;
    QString linkSummary() const;

    bool operator==(const TransferItem&) const = default;
};

// Another device of the account, as the send-to-device list offers it. No JSON form.
struct TransferDevice {
    QString id;
    QString name;
    QString platform; // "Device" when its record names none
    double seen = 0;  // passed on unchanged

    bool operator==(const TransferDevice&) const = default;
};

// A refused request: the HTTP status and the sentence shown for it.
class TransferRequestFailure : public UserFacingError {
public:
    TransferRequestFailure(int status, const QString& message) : UserFacingError(message), m_status(status) {}
    int status() const noexcept { return m_status; }
    QString message() const { return sentence(); }

private:
    int m_status;
};

QJsonObject toJson(const TransferReceipt& record);
QJsonObject toJson(const TransferDelivery& record);
QJsonObject toJson(const TransferStateRecord& record);
QJsonObject toJson(const FileTransfer& record);
QJsonObject toJson(const TransferMetadata& record);
QJsonObject toJson(const TransferSearch& record);
QJsonObject toJson(const TransferDestination& record);
QJsonObject toJson(const TransferState& record);
QJsonObject toJson(const ReceivedDevice& record);
QJsonObject toJson(const TransferItem& record);

template <> TransferReceipt fromJson<TransferReceipt>(const QJsonValue& value);
template <> TransferDelivery fromJson<TransferDelivery>(const QJsonValue& value);
template <> TransferStateRecord fromJson<TransferStateRecord>(const QJsonValue& value);
template <> FileTransfer fromJson<FileTransfer>(const QJsonValue& value);
template <> TransferMetadata fromJson<TransferMetadata>(const QJsonValue& value);
template <> TransferSearch fromJson<TransferSearch>(const QJsonValue& value);
template <> TransferDestination fromJson<TransferDestination>(const QJsonValue& value);
template <> TransferState fromJson<TransferState>(const QJsonValue& value);
template <> ReceivedDevice fromJson<ReceivedDevice>(const QJsonValue& value);
template <> TransferItem fromJson<TransferItem>(const QJsonValue& value);

} // namespace quorvel
