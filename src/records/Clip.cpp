#include "records/Clip.h"

#include <QUuid>
#include <chrono>

namespace quorvel {

QString newRecordId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

double currentTime()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

Clip Clip::make(QString text, QString source)
{
    Clip clip;
    clip.id = newRecordId();
    clip.text = std::move(text);
    clip.source = std::move(source);
    clip.created = currentTime();
    clip.modified = currentTime();
    return clip;
}

bool Clip::isVault() const
{
    return recordType == QStringLiteral("vault");
}

bool Clip::hasIncompleteVaultEnvelope() const
{
    return isVault() && !deleted && (!vaultBlob || !vaultKey);
}

QString Clip::kind() const
{
    if (image) {
        return QStringLiteral("Image");
    }
    if (text.startsWith(QLatin1String("https://")) || text.startsWith(QLatin1String("http://"))) {
        return QStringLiteral("Link");
    }
    return QStringLiteral("Text");
}

QString Clip::displayTitle() const
{
    if (title && !title->isEmpty()) {
        return *title;
    }
    return kind();
}

QJsonObject toJson(const Clip& clip)
{
    QJsonObject object{
        {QStringLiteral("id"), clip.id},
        {QStringLiteral("text"), clip.text},
        {QStringLiteral("source"), clip.source},
        {QStringLiteral("created"), clip.created},
        {QStringLiteral("modified"), clip.modified},
        {QStringLiteral("pinned"), clip.pinned},
        {QStringLiteral("deleted"), clip.deleted},
    };
    insertOptional(object, QStringLiteral("image"), clip.image);
    insertOptional(object, QStringLiteral("vaultBlob"), clip.vaultBlob);
    insertOptional(object, QStringLiteral("vaultKey"), clip.vaultKey);
    insertOptional(object, QStringLiteral("keepForever"), clip.keepForever);
    insertOptional(object, QStringLiteral("title"), clip.title);
    insertOptional(object, QStringLiteral("indexedText"), clip.indexedText);
    insertOptional(object, QStringLiteral("deviceName"), clip.deviceName);
    insertOptional(object, QStringLiteral("deviceID"), clip.deviceID);
    insertOptional(object, QStringLiteral("sourceBundleID"), clip.sourceBundleID);
    insertOptional(object, QStringLiteral("categoryID"), clip.categoryID);
    insertOptional(object, QStringLiteral("recordType"), clip.recordType);
    return object;
}

template <> Clip fromJson<Clip>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    Clip clip;
    clip.id = json.requiredString(QStringLiteral("id"));
    clip.text = json.requiredString(QStringLiteral("text"));
    clip.image = json.optionalString(QStringLiteral("image"));
    clip.vaultBlob = json.optionalString(QStringLiteral("vaultBlob"));
    clip.vaultKey = json.optionalString(QStringLiteral("vaultKey"));
    clip.keepForever = json.optionalBool(QStringLiteral("keepForever"));
    clip.title = json.optionalString(QStringLiteral("title"));
    clip.indexedText = json.optionalString(QStringLiteral("indexedText"));
    clip.deviceName = json.optionalString(QStringLiteral("deviceName"));
    clip.deviceID = json.optionalString(QStringLiteral("deviceID"));
    clip.source = json.requiredString(QStringLiteral("source"));
    clip.sourceBundleID = json.optionalString(QStringLiteral("sourceBundleID"));
    clip.categoryID = json.optionalString(QStringLiteral("categoryID"));
    clip.recordType = json.optionalString(QStringLiteral("recordType"));
    clip.created = json.requiredDouble(QStringLiteral("created"));
    clip.modified = json.requiredDouble(QStringLiteral("modified"));
    clip.pinned = json.requiredBool(QStringLiteral("pinned"));
    clip.deleted = json.requiredBool(QStringLiteral("deleted"));
    return clip;
}

} // namespace quorvel
