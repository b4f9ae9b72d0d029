/*
 * Gives a card its identity, its creation time and its stored JSON form. One field table drives
 * both toJson() and fromJson(), so writing and reading stay in step, and the source path passes
 * through a codec of its own on the way in and out.
 */
#include "filecards/FileCard.h"

#include "records/JsonFields.h"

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
    // Seconds with a millisecond fraction: 1500 ms since the epoch gives 1.5.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

namespace {

// The copied file's path, written as a file URL; reading refuses any other kind of URL.
struct LocalFileUrlCodec {
    static QJsonValue toValue(const QString& path)
    {
        return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    }

    static QString fromValue(QStringView name, const QJsonValue& value)
    {
        const QUrl url(JsonCodec<QString>::fromValue(name, value), QUrl::StrictMode);
        // toLocalFile() gives an empty string for other schemes, so without this check an https
        // URL would load as a card with an empty path.
        if (!url.isLocalFile()) {
            throw JsonError::wrongType(name);
        }
        return url.toLocalFile();
    }
};

// The quoted names are the stored format: a member can be renamed freely, but changing its string
// breaks with the caches already on disk.
constexpr auto fileCardFields = jsonFields<FileCard>(
    jsonField(u"id", &FileCard::id), jsonField(u"name", &FileCard::name),
    jsonFieldAs<LocalFileUrlCodec>(u"source", &FileCard::source), jsonField(u"size", &FileCard::size),
    jsonField(u"created", &FileCard::created), jsonField(u"transfer", &FileCard::transfer),
    jsonField(u"status", &FileCard::status), jsonField(u"progress", &FileCard::progress),
    jsonField(u"busy", &FileCard::busy), jsonField(u"uploadedID", &FileCard::uploadedID),
    jsonField(u"pendingUploadID", &FileCard::pendingUploadID));

} // namespace

QJsonObject toJson(const FileCard& card)
{
    return fileCardFields.write(card);
}

template <> FileCard fromJson<FileCard>(const QJsonValue& value)
{
    return fileCardFields.read(value);
}

} // namespace quorvel
