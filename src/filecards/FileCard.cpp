#include "filecards/FileCard.h"

#include <QDateTime>
#include <QUrl>
#include <QUuid>

namespace quorvel {

std::optional<QString> FileCard::key() const
{
    if (transfer) {
        return transfer->record.id;
    }
    return uploadedID;
}

QString FileCard::newID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

double FileCard::nowSeconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QJsonObject toJson(const FileCard& card)
{
    QJsonObject object{{QStringLiteral("id"), card.id},
                       {QStringLiteral("name"), card.name},
                       {QStringLiteral("size"), QJsonValue(card.size)},
                       {QStringLiteral("created"), card.created},
                       {QStringLiteral("status"), card.status},
                       {QStringLiteral("progress"), card.progress},
                       {QStringLiteral("busy"), card.busy}};
    if (card.source) {
        object.insert(QStringLiteral("source"),
                      QUrl::fromLocalFile(*card.source).toString(QUrl::FullyEncoded));
    }
    if (card.transfer) {
        object.insert(QStringLiteral("transfer"), toJson(*card.transfer));
    }
    insertOptional(object, QStringLiteral("uploadedID"), card.uploadedID);
    insertOptional(object, QStringLiteral("pendingUploadID"), card.pendingUploadID);
    return object;
}

template <> FileCard fromJson<FileCard>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    FileCard card;
    card.id = json.requiredString(QStringLiteral("id"));
    card.name = json.requiredString(QStringLiteral("name"));
    if (const auto source = json.optionalString(QStringLiteral("source"))) {
        const QUrl url(*source, QUrl::StrictMode);
        if (!url.isLocalFile()) {
            throw JsonError::wrongType(QStringLiteral("source"));
        }
        card.source = url.toLocalFile();
    }
    card.size = json.requiredInteger(QStringLiteral("size"));
    card.created = json.requiredDouble(QStringLiteral("created"));
    if (json.object().contains(QStringLiteral("transfer")) &&
        !json.object().value(QStringLiteral("transfer")).isNull()) {
        card.transfer = fromJson<TransferItem>(json.requiredObject(QStringLiteral("transfer")));
    }
    card.status = json.requiredString(QStringLiteral("status"));
    card.progress = json.requiredDouble(QStringLiteral("progress"));
    card.busy = json.requiredBool(QStringLiteral("busy"));
    card.uploadedID = json.optionalString(QStringLiteral("uploadedID"));
    card.pendingUploadID = json.optionalString(QStringLiteral("pendingUploadID"));
    return card;
}

} // namespace quorvel
