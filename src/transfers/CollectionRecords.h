#pragma once

#include "records/Json.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace quorvel {

// One item of a shared collection: a history item ("clip:" + its id) or a transfer file ("file:" + the
// transfer id). The optional members are written only when present.
struct CollectionEntry {
    QString id;
    QString kind; // "text", "link", "image" or "file"
    QString title;
    std::optional<QString> text;
    std::optional<QString> image; // base64 PNG
    std::optional<QString> fileId;
    std::optional<QString> key; // the file's own key, base64 of 32 bytes
    std::optional<QString> name;

    bool operator==(const CollectionEntry&) const = default;
};

// The document a collection link opens: sealed under the collection key, never stored on this device.
struct CollectionPayload {
    int version = 1;
    QString title;
    QList<CollectionEntry> items;

    bool operator==(const CollectionPayload&) const = default;
};

// A published collection as the composer shows it; kept only in memory.
struct CollectionLink {
    QString id;
    QUrl url;
    double expires = 0; // milliseconds since 1970, as the service answered

    bool operator==(const CollectionLink&) const = default;
};

QJsonObject toJson(const CollectionEntry& entry);
QJsonObject toJson(const CollectionPayload& payload);
template <> CollectionEntry fromJson<CollectionEntry>(const QJsonValue& value);
template <> CollectionPayload fromJson<CollectionPayload>(const QJsonValue& value);

namespace collection {

inline constexpr qsizetype maximumItems = 50;
// The largest collection content and the largest encoded document, in bytes.
inline constexpr qint64 maximumBytes = 4194304;
// Titles (of the collection and of history entries) keep this many user-perceived characters.
inline constexpr qsizetype titleLength = 120;

QString tooManyOrNoneSentence(); // "Select 1–50 items"
QString tooLargeSentence();      // "Collection exceeds 4 MB. …"
QString invalidLinkSentence();   // "Invalid collection link"

// Compact JSON with "/" written as "\/", as the web page that opens collections was written against (the
// escape also makes the encoded size, which the limit applies to, the same as that page measures).
QByteArray encode(const QJsonObject& object);
// One JSON string value, quotes included, with the same escapes.
QByteArray encodeString(const QString& text);

// Throws tooLargeSentence() as soon as the running UTF-8 total of the entries' text, image, title, name and
// key (in that order, entry by entry) exceeds maximumBytes.
void checkContentSize(const QList<CollectionEntry>& items);

// Whether a token from the service can stand in a link as it is: 1 to 512 characters of the base64url
// alphabet. Anything else could change what the link's fragment says (a "." or "#" of its own).
bool isSafeToken(const QString& token);

// The link: `webBase` + "/collection/#" + token + "." + the key as unpadded base64url. Throws
// invalidLinkSentence() when the token is unsafe or no valid URL forms.
QUrl link(const QString& webBase, const QString& token, const QString& key);

} // namespace collection

} // namespace quorvel
