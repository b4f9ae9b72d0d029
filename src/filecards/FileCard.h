#pragma once

#include "records/Json.h"
#include "transfers/TransferRecords.h"

#include <QString>
#include <optional>

namespace quorvel {

// One file the user copied, as a card: where the file lies on this machine (never duplicated), how far its
// upload went and, once the service lists it, the decrypted transfer (which holds the plain file key, so a
// card is stored only sealed).
struct FileCard {
    QString id = newID();
    QString name;
    std::optional<QString> source; // absolute path of the copied file on this machine
    qint64 size = 0;
    double created = nowSeconds();
    std::optional<TransferItem> transfer;
    QString status = QStringLiteral("Preparing file…");
    double progress = 0;
    bool busy = false;
    std::optional<QString> uploadedID;
    std::optional<QString> pendingUploadID;

    // The transfer id this card stands for: its listed transfer's, else the one its finished upload returned.
    std::optional<QString> key() const;

    static QString newID();
    static double nowSeconds();
};

// "source" is written as a file URL; the other members under their field names.
QJsonObject toJson(const FileCard& card);
template <> FileCard fromJson<FileCard>(const QJsonValue& value);

} // namespace quorvel
