/*
 * Creates clip records, classifies them for display and converts them to and from JSON. One table,
 * clipFields, drives both directions: plain members go through ordinary fields, while ids, clip
 * texts and the optional texts use the small adapters defined before it.
 */
#include "records/Clip.h"

#include "records/JsonFields.h"

#include <QUuid>
#include <chrono>

namespace quorvel {

// Every item of a large history holds one: with the shared pointer's control block it fits the allocator's
// 128-byte block.
static_assert(sizeof(Clip) <= 96, "a record grew past 96 bytes");

QString newRecordId()
{
    // Without braces the id holds just hex digits and hyphens, which BackupCrypto::isValidItemId
    // accepts; braces would make it fail there.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

double currentTime()
{
    using namespace std::chrono;
    // This is the wall clock, which can be set back, so a later call may return a smaller number.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

Clip Clip::make(QString text, QString source)
{
    Clip clip;
    clip.id = newRecordId();
    clip.text = std::move(text);
    clip.source = std::move(source);
    clip.created = currentTime();
    // A second clock reading, so modified can differ slightly from created even in a new record;
    // don't use their equality to tell whether a record was edited.
    clip.modified = currentTime();
    return clip;
}

bool Clip::isVault() const
{
    return recordType() == QStringLiteral("vault");
}

bool Clip::hasIncompleteVaultEnvelope() const
{
    // One missing part is enough. An opened Vault item, as backups carry it, has neither and so
    // counts as incomplete here.
    return isVault() && !deleted && (!vaultBlob() || !vaultKey());
}

QString Clip::kind() const
{
    // Tested first, so a record with an image is "Image" even when its text is a web address.
    if (image()) {
        return QStringLiteral("Image");
    }
    if (text.startsWith(QLatin1String("https://")) || text.startsWith(QLatin1String("http://"))) {
        return QStringLiteral("Link");
    }
    return QStringLiteral("Text");
}

QString Clip::displayTitle() const
{
    if (title() && !title()->isEmpty()) {
        return *title();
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

// One of the optional texts, written only when set; a missing or null key reads as unset.
struct OptionalTextField {
    QStringView key;
    OptionalTexts::Field field;

    void write(QJsonObject& object, const Clip& clip) const
    {
        // find() gives a null pointer for an unset text, and then the key is left out rather than
        // written as null.
        if (const QString* text = clip.optionalTexts.find(field)) {
            object.insert(key, JsonCodec<QString>::toValue(*text));
        }
    }
    void read(const JsonObjectReader& json, Clip& clip) const
    {
        if (const auto value = json.member(key)) {
            clip.optionalTexts.set(field, JsonCodec<QString>::fromValue(key, *value));
        } else {
            // Clears any earlier value, so the result depends on the JSON alone and not on what
            // the clip held before.
            clip.optionalTexts.reset(field);
        }
    }
};

// Every optional member is written only when set.
constexpr auto clipFields = jsonFields<Clip>(
    jsonFieldAs<RecordIdCodec>(u"id", &Clip::id), jsonFieldAs<ClipTextCodec>(u"text", &Clip::text),
    OptionalTextField{u"image", OptionalTexts::image},
    OptionalTextField{u"vaultBlob", OptionalTexts::vaultBlob},
    OptionalTextField{u"vaultKey", OptionalTexts::vaultKey}, jsonField(u"keepForever", &Clip::keepForever),
    OptionalTextField{u"title", OptionalTexts::title},
    OptionalTextField{u"indexedText", OptionalTexts::indexedText},
    OptionalTextField{u"deviceName", OptionalTexts::deviceName},
    OptionalTextField{u"deviceID", OptionalTexts::deviceID}, jsonField(u"source", &Clip::source),
    OptionalTextField{u"sourceBundleID", OptionalTexts::sourceBundleID},
    OptionalTextField{u"categoryID", OptionalTexts::categoryID},
    OptionalTextField{u"recordType", OptionalTexts::recordType}, jsonField(u"created", &Clip::created),
    jsonField(u"modified", &Clip::modified), jsonField(u"pinned", &Clip::pinned),
    jsonField(u"deleted", &Clip::deleted));

} // namespace

QJsonObject toJson(const Clip& clip)
{
    return clipFields.write(clip);
}

// Reads with the same table that toJson writes with. A new Clip member must be added to
// clipFields, or it is lost on a round trip even though operator== compares it.
template <> Clip fromJson<Clip>(const QJsonValue& value)
{
    return clipFields.read(value);
}

} // namespace quorvel
