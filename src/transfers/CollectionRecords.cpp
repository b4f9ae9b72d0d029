#include "transfers/CollectionRecords.h"

#include "runtime/AppError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace quorvel {

namespace {

void insertPresent(QJsonObject& object, const QString& name, const std::optional<QString>& value)
{
    if (value) {
        object.insert(name, *value);
    }
}

QByteArray escapeSlashes(QByteArray json)
{
    // A "/" can stand only inside a JSON string, so every one of them is escaped this way.
    return json.replace('/', QByteArrayLiteral("\\/"));
}

} // namespace

QJsonObject toJson(const CollectionEntry& entry)
{
    QJsonObject object{{QStringLiteral("id"), entry.id},
                       {QStringLiteral("kind"), entry.kind},
                       {QStringLiteral("title"), entry.title}};
    insertPresent(object, QStringLiteral("text"), entry.text);
    insertPresent(object, QStringLiteral("image"), entry.image);
    insertPresent(object, QStringLiteral("fileId"), entry.fileId);
    insertPresent(object, QStringLiteral("key"), entry.key);
    insertPresent(object, QStringLiteral("name"), entry.name);
    return object;
}

QJsonObject toJson(const CollectionPayload& payload)
{
    QJsonArray items;
    for (const CollectionEntry& entry : payload.items) {
        items.append(toJson(entry));
    }
    return {{QStringLiteral("version"), payload.version},
            {QStringLiteral("title"), payload.title},
            {QStringLiteral("items"), items}};
}

template <> CollectionEntry fromJson<CollectionEntry>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    CollectionEntry entry;
    entry.id = json.requiredString(QStringLiteral("id"));
    entry.kind = json.requiredString(QStringLiteral("kind"));
    entry.title = json.requiredString(QStringLiteral("title"));
    entry.text = json.optionalString(QStringLiteral("text"));
    entry.image = json.optionalString(QStringLiteral("image"));
    entry.fileId = json.optionalString(QStringLiteral("fileId"));
    entry.key = json.optionalString(QStringLiteral("key"));
    entry.name = json.optionalString(QStringLiteral("name"));
    return entry;
}

template <> CollectionPayload fromJson<CollectionPayload>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    CollectionPayload payload;
    payload.version = int(json.requiredInteger(QStringLiteral("version")));
    payload.title = json.requiredString(QStringLiteral("title"));
    payload.items = json.requiredList<CollectionEntry>(QStringLiteral("items"));
    return payload;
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
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return escapeSlashes(array.mid(1, array.size() - 2)); // without the brackets
}

void checkContentSize(const QList<CollectionEntry>& items)
{
    qint64 total = 0;
    const auto add = [&total](const QString& field) {
        total += field.toUtf8().size();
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
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]{1,512}\\z"));
    return pattern.match(token).hasMatch();
}

QUrl link(const QString& webBase, const QString& token, const QString& key)
{
    if (!isSafeToken(token)) {
        throw AppError::message(invalidLinkSentence());
    }
    QString urlKey = key;
    urlKey.replace(u'+', u'-').replace(u'/', u'_').remove(u'=');
    const QUrl url(webBase + QStringLiteral("/collection/#") + token + u'.' + urlKey, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        throw AppError::message(invalidLinkSentence());
    }
    return url;
}

} // namespace collection

} // namespace quorvel
