/*
 * Converts shared collections to and from JSON, measures their content against the size limit and
 * builds the link that opens them. One field table per record serves both directions, so writing
 * and reading use the same member names. The encoders share one slash escape, which keeps a string
 * encoded alone identical to the same string inside a document. Refusals are thrown with the
 * sentences defined here.
 */
#include "transfers/CollectionRecords.h"

#include "records/JsonFields.h"
#include "runtime/AppError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace quorvel {

namespace {

QByteArray escapeSlashes(QByteArray json)
{
    // A "/" can stand only inside a JSON string, so every one of them is escaped this way.
    return json.replace('/', QByteArrayLiteral("\\/"));
}

// The optional members are written only when present.
constexpr auto collectionEntryFields = jsonFields<CollectionEntry>(
    jsonField(u"id", &CollectionEntry::id), jsonField(u"kind", &CollectionEntry::kind),
    jsonField(u"title", &CollectionEntry::title), jsonField(u"text", &CollectionEntry::text),
    jsonField(u"image", &CollectionEntry::image), jsonField(u"fileId", &CollectionEntry::fileId),
    jsonField(u"key", &CollectionEntry::key), jsonField(u"name", &CollectionEntry::name));

// The quoted names are the JSON keys; changing one changes reading and writing together, and
// documents written earlier would no longer match.
constexpr auto collectionPayloadFields = jsonFields<CollectionPayload>(
    jsonField(u"version", &CollectionPayload::version), jsonField(u"title", &CollectionPayload::title),
    jsonField(u"items", &CollectionPayload::items));

} // namespace

QJsonObject toJson(const CollectionEntry& entry)
{
    return collectionEntryFields.write(entry);
}

QJsonObject toJson(const CollectionPayload& payload)
{
    return collectionPayloadFields.write(payload);
}

template <> CollectionEntry fromJson<CollectionEntry>(const QJsonValue& value)
{
    return collectionEntryFields.read(value);
}

template <> CollectionPayload fromJson<CollectionPayload>(const QJsonValue& value)
{
    return collectionPayloadFields.read(value);
}

namespace collection {

QString tooManyOrNoneSentence()
{
    return QStringLiteral("Select 1–50 items");
}

QString tooLargeSentence()
{
    return QStringLiteral("Collection exceeds 4 MB. Remove large images or share them as files.");
}

QString invalidLinkSentence()
{
    return QStringLiteral("Invalid collection link");
}

QByteArray encode(const QJsonObject& object)
{
    return escapeSlashes(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QByteArray encodeString(const QString& text)
{
    // A JSON document holds an array or an object but no bare string, so the text travels in a
    // one-element array: a/b becomes ["a/b"], then "a\/b" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return escapeSlashes(array.mid(1, array.size() - 2)); // without the brackets
}

void checkContentSize(const QList<CollectionEntry>& items)
{
    qint64 total = 0;
    const auto add = [&total](const QString& field) {
        total += field.toUtf8().size();
        // Exactly 4194304 bytes still pass. Bytes are counted, not characters, so "é" adds 2.
        if (total > maximumBytes) {
            throw AppError::message(tooLargeSentence());
        }
    };
    for (const CollectionEntry& entry : items) {
        // An absent field adds nothing (and is checked like an empty one).
        add(entry.text.value_or(QString()));
        add(entry.image.value_or(QString()));
        add(entry.title);
        add(entry.name.value_or(QString()));
        add(entry.key.value_or(QString()));
    }
}

bool isSafeToken(const QString& token)
{
    // \z is the very end of the text, whereas "$" would also accept a token followed by a line
    // break.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]{1,512}\\z"));
    return pattern.match(token).hasMatch();
}

QUrl link(const QString& webBase, const QString& token, const QString& key)
{
    if (!isSafeToken(token)) {
        throw AppError::message(invalidLinkSentence());
    }
    QString urlKey = key;
    // Turns standard base64 into its URL form: "ab+/cd==" becomes "ab-_cd".
    urlKey.replace(u'+', u'-').replace(u'/', u'_').remove(u'=');
    const QUrl url(webBase + QStringLiteral("/collection/#") + token + u'.' + urlKey, QUrl::StrictMode);
    // A base without a scheme can still parse as a valid relative URL, so the scheme is checked
    // separately.
    if (!url.isValid() || url.scheme().isEmpty()) {
        throw AppError::message(invalidLinkSentence());
    }
    return url;
}

} // namespace collection

} // namespace quorvel
