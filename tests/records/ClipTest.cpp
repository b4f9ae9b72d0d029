/*
 * Covers the clip record: the defaults set by make(), the JSON form, and the values derived from
 * its fields. The JSON tests work from two ends, fullClip() with every optional set and
 * minimalJson with none, and alter one member at a time so that a failure points to that member.
 * Throughout, an absent optional is kept apart from one that holds false or an empty text. The
 * last two tests are tables for the kind, the display title and the vault state.
 */
#include "records/Clip.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>

using namespace quorvel;

namespace {

// Every optional is set, two of them on purpose to values easily mistaken for absent: keepForever
// is false and indexedText is empty. A new field belongs here and in the list of changes in the
// round-trip test, or its loss would go unnoticed.
Clip fullClip()
{
    Clip clip;
    clip.id = QStringLiteral("0e1c6b2a-6a4f-4d3e-9a55-0f5b7d9c1e22");
    clip.text = QStringLiteral("hello");
    clip.image() = QStringLiteral("aW1n");
    clip.vaultBlob() = QStringLiteral("blob");
    clip.vaultKey() = QStringLiteral("key");
    clip.keepForever = false;
    clip.title() = QStringLiteral("Title");
    clip.indexedText() = QString();
    clip.deviceName() = QStringLiteral("Desk");
    clip.deviceID() = QStringLiteral("dev-1");
    clip.source = QStringLiteral("Editor");
    clip.sourceBundleID() = QStringLiteral("org.example.editor");
    clip.categoryID() = QStringLiteral("cat-1");
    clip.recordType() = QStringLiteral("vault");
    clip.created = 1700000000.123456;
    clip.modified = 1700000001.5;
    clip.pinned = true;
    clip.deleted = false;
    return clip;
}

// Holds exactly the seven required members. Here modified is written as the whole number 2, which
// must still read as a floating-point time.
const char* minimalJson =
    R"({"id":"a","text":"t","source":"s","created":1.5,"modified":2,"pinned":false,"deleted":true})";

} // namespace

TEST(Clip, MakeFillsTheInitializerDefaults)
{
    // Taken before the first record is made, so it is a lower bound for the creation time.
    const double before = currentTime();
    const Clip first = Clip::make(QStringLiteral("t"), QStringLiteral("Quorvel"));
    const Clip second = Clip::make(QStringLiteral("t"), QStringLiteral("Quorvel"));
    // The pattern accepts lower-case hexadecimal digits without braces, unlike the default form of
    // QUuid::toString(), which adds braces.
    const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    EXPECT_TRUE(uuid.match(first.id).hasMatch()) << first.id.toStdString();
    EXPECT_NE(first.id, second.id);
    EXPECT_GE(first.created, before);
    EXPECT_GE(first.modified, first.created);
    EXPECT_FALSE(first.pinned);
    EXPECT_FALSE(first.deleted);
    EXPECT_FALSE(first.image() || first.title() || first.recordType() || first.keepForever);
}

// Each change to the full record alone must survive the trip: a member written under another name, left
// out, written only for some values (false, empty) or read back as a default would be lost here.
TEST(Clip, RoundTripsEveryFieldAndEveryAbsence)
{
    // The first entry changes nothing, so the full record is tried as it stands. Adding 1e-6 to a
    // time near 1.7e9 moves it by about four of the smallest steps a double has there (roughly
    // 2.4e-7 each), so a writer that rounds to fewer digits would be caught.
    const std::function<void(Clip&)> changes[] = {
        [](Clip&) {},
        [](Clip& c) { c.id += u'x'; },
        [](Clip& c) { c.text = c.text.toString() + u'x'; },
        [](Clip& c) { c.image().reset(); },
        [](Clip& c) { c.vaultBlob().reset(); },
        [](Clip& c) { c.vaultKey().reset(); },
        [](Clip& c) { c.keepForever = true; },
        [](Clip& c) { c.keepForever.reset(); }, // absent != false
        [](Clip& c) { c.title().reset(); },
        [](Clip& c) { c.indexedText().reset(); }, // absent != empty
        [](Clip& c) { c.deviceName().reset(); },
        [](Clip& c) { c.deviceID().reset(); },
        [](Clip& c) { c.source.clear(); },
        [](Clip& c) { c.sourceBundleID().reset(); },
        [](Clip& c) { c.categoryID().reset(); },
        [](Clip& c) { c.recordType().reset(); },
        [](Clip& c) { c.created += 1e-6; },
        [](Clip& c) { c.modified = 0; },
        [](Clip& c) { c.pinned = !c.pinned; },
        [](Clip& c) { c.deleted = !c.deleted; },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        // A new full record for each change keeps the changes from adding up, and the index in the
        // message tells which one failed.
        Clip changed = fullClip();
        changes[i](changed);
        EXPECT_EQ(decodeRecord<Clip>(encodeRecord(changed)), changed) << "change " << i;
    }

    Clip bare = Clip::make(QStringLiteral("x"), QStringLiteral("y"));
    const QJsonObject written = toJson(bare);
    EXPECT_EQ(written.size(), 7); // absent optionals are left out, never null
    EXPECT_EQ(decodeRecord<Clip>(encodeRecord(bare)), bare);
}

TEST(Clip, ReadsOnlyTheRequiredMembers)
{
    // Optionals that the JSON does not mention must come back absent, not as false or empty text.
    const Clip clip = decodeRecord<Clip>(minimalJson);
    EXPECT_EQ(clip.id, QStringLiteral("a"));
    EXPECT_EQ(clip.created, 1.5);
    EXPECT_EQ(clip.modified, 2.0);
    EXPECT_TRUE(clip.deleted);
    EXPECT_FALSE(clip.image() || clip.vaultBlob() || clip.vaultKey() || clip.keepForever || clip.title() ||
                 clip.indexedText() || clip.deviceName() || clip.deviceID() || clip.sourceBundleID() ||
                 clip.categoryID() || clip.recordType());
}

TEST(Clip, RefusesAMissingOrMistypedMember)
{
    QJsonObject base = parseJson(minimalJson).toObject();
    // For a required member, null is as bad as a missing one; neither may fall back to a default.
    for (const char* member : {"id", "text", "source", "created", "modified", "pinned", "deleted"}) {
        QJsonObject missing = base;
        missing.remove(QLatin1String(member));
        EXPECT_THROW(fromJson<Clip>(missing), JsonError) << member;
        QJsonObject nulled = base;
        nulled.insert(QLatin1String(member), QJsonValue::Null);
        EXPECT_THROW(fromJson<Clip>(nulled), JsonError) << member;
    }
    // Values are not converted: the text "1" is no time and 0 is no false. The second row concerns
    // optional members, where a wrong type must raise an error instead of passing for absent.
    const std::pair<const char*, QJsonValue> wrongTypes[] = {
        {"id", 1},    {"created", QStringLiteral("1")},        {"pinned", 0},
        {"image", 5}, {"keepForever", QStringLiteral("true")}, {"title", QJsonArray()},
    };
    for (const auto& [member, value] : wrongTypes) {
        QJsonObject wrong = base;
        wrong.insert(QLatin1String(member), value);
        EXPECT_THROW(fromJson<Clip>(wrong), JsonError) << member;
    }
    EXPECT_THROW(fromJson<Clip>(QJsonArray()), JsonError);
}

TEST(Clip, NullOptionalIsAbsentAndUnknownMembersAreDropped)
{
    QJsonObject object = parseJson(minimalJson).toObject();
    // Null is accepted here because title is optional, while the required members refuse it.
    // Writing the record again leaves the member out, so a null does not survive a read and write.
    object.insert(QStringLiteral("title"), QJsonValue::Null);
    // A member the record does not know causes no error on reading, but it is lost when the record
    // is written again.
    object.insert(QStringLiteral("colour"), QStringLiteral("blue"));
    const Clip clip = fromJson<Clip>(object);
    EXPECT_FALSE(clip.title().has_value());
    const QJsonObject written = toJson(clip);
    EXPECT_FALSE(written.contains(QStringLiteral("title")));
    EXPECT_FALSE(written.contains(QStringLiteral("colour")));
}

TEST(Clip, KindAndDisplayTitle)
{
    struct Case {
        std::optional<QString> image;
        QString text;
        std::optional<QString> title;
        const char* kind;
        const char* displayTitle;
    };
    const Case cases[] = {
        {QString(), QStringLiteral("https://example.com"), std::nullopt, "Image", "Image"},
        {std::nullopt, QStringLiteral("HTTPS://example.com"), std::nullopt, "Text", "Text"},
        {std::nullopt, QStringLiteral(" https://example.com"), std::nullopt, "Text", "Text"},
        {std::nullopt, QStringLiteral("http://"), std::nullopt, "Link", "Link"},
        {std::nullopt, QStringLiteral("https://x"), QString(), "Link", "Link"},
        {std::nullopt, QStringLiteral("plain"), QStringLiteral(" "), "Text", " "},
        {std::nullopt, QStringLiteral("plain"), QStringLiteral("Mine"), "Text", "Mine"},
    };
    for (const Case& c : cases) {
        Clip clip = Clip::make(c.text, QStringLiteral("s"));
        clip.image() = c.image;
        clip.title() = c.title;
        EXPECT_EQ(clip.kind(), QLatin1String(c.kind)) << c.text.toStdString();
        EXPECT_EQ(clip.displayTitle(), QLatin1String(c.displayTitle)) << c.text.toStdString();
    }
}

TEST(Clip, VaultEnvelopeStates)
{
    struct Case {
        std::optional<QString> recordType, blob, key;
        bool deleted;
        bool isVault;
        bool incomplete;
    };
    const QString vault = QStringLiteral("vault");
    // The record type is compared with its case, so "Vault" is not a vault item. A vault item
    // needs both blob and key: with only one of them it is incomplete, unless it is marked
    // deleted. An item that is no vault item is never incomplete, though it has neither.
    const Case cases[] = {
        {vault, QStringLiteral("b"), QStringLiteral("k"), false, true, false},
        {vault, QString(), QString(), false, true, false}, // empty texts count as present
        {vault, QStringLiteral("b"), std::nullopt, false, true, true},
        {vault, std::nullopt, QStringLiteral("k"), false, true, true},
        {vault, std::nullopt, std::nullopt, true, true, false}, // a tombstone needs no envelope
        {QStringLiteral("Vault"), std::nullopt, std::nullopt, false, false, false},
        {std::nullopt, std::nullopt, std::nullopt, false, false, false},
    };
    for (const Case& c : cases) {
        Clip clip = Clip::make(QStringLiteral("t"), QStringLiteral("s"));
        clip.recordType() = c.recordType;
        clip.vaultBlob() = c.blob;
        clip.vaultKey() = c.key;
        clip.deleted = c.deleted;
        EXPECT_EQ(clip.isVault(), c.isVault);
        EXPECT_EQ(clip.hasIncompleteVaultEnvelope(), c.incomplete);
    }
}
