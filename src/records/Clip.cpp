#include "records/Clip.h"

#include "records/JsonFields.h"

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

namespace {

// An id is written as the text it was given.
struct RecordIdCodec {
    static QJsonValue toValue(const RecordId& id) { return id.text(); }
    static RecordId fromValue(QStringView name, const QJsonValue& value)
    {
        return JsonCodec<QString>::fromValue(name, value);
    }
};

// The text is written and read as the string it stands for.
struct ClipTextCodec {
    static QJsonValue toValue(const ClipText& text) { return text.toString(); }
    static ClipText fromValue(QStringView name, const QJsonValue& value)
    {
        return JsonCodec<QString>::fromValue(name, value);
    }
};

// Every optional member is written only when set.
constexpr auto clipFields = jsonFields<Clip>(
    jsonFieldAs<RecordIdCodec>(u"id", &Clip::id), jsonFieldAs<ClipTextCodec>(u"text", &Clip::text),
    jsonField(u"image", &Clip::image), jsonField(u"vaultBlob", &Clip::vaultBlob),
    jsonField(u"vaultKey", &Clip::vaultKey), jsonField(u"keepForever", &Clip::keepForever),
    jsonField(u"title", &Clip::title), jsonField(u"indexedText", &Clip::indexedText),
    jsonField(u"deviceName", &Clip::deviceName), jsonField(u"deviceID", &Clip::deviceID),
    jsonField(u"source", &Clip::source), jsonField(u"sourceBundleID", &Clip::sourceBundleID),
    jsonField(u"categoryID", &Clip::categoryID), jsonField(u"recordType", &Clip::recordType),
    jsonField(u"created", &Clip::created), jsonField(u"modified", &Clip::modified),
    jsonField(u"pinned", &Clip::pinned), jsonField(u"deleted", &Clip::deleted));

} // namespace

QJsonObject toJson(const Clip& clip)
{
    return clipFields.write(clip);
}

template <> Clip fromJson<Clip>(const QJsonValue& value)
{
    return clipFields.read(value);
}

} // namespace quorvel
