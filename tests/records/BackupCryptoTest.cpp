/*
 * Exercises the backup format from the outside: a library is encoded with a password, and the
 * resulting bytes are decoded, altered or replaced to see how the reader answers. Most cases start
 * from the small valid backup of library(); envelopeObject() and fileOf() take the file apart and
 * put it together again so that one member can differ. Refusals are compared as whole sentences
 * through thrownSentence(), so the constants below must match the thrown wording exactly.
 * Oversized input has its own sentence, while damaged files, wrong passwords and broken content
 * share another.
 */
#include "records/BackupCrypto.h"
#include "platform/Base64.h"
#include "records/BackupEnvelope.h"
#include "runtime/AppError.h"
#include "support/ThrownSentence.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <optional>
#include <sys/mman.h>

using namespace quorvel;

namespace {

// Twenty-one ASCII characters, well above the twelve needed for writing. The wrong-password case
// differs from it only by a trailing space, so a password must not be trimmed.
const QString password = QStringLiteral("correct horse battery");
const QString cannotOpen =
    QStringLiteral("Cannot open this backup. Check its password and make sure the file is complete.");
const QString weakPassword =
    QStringLiteral("Use a backup password of at least 12 characters (up to 1,024 bytes).");
const QString tooLarge = QStringLiteral("Backup file or password is too large.");

// The times are fractions that a double holds exactly (.5 and .25), and they are fixed, so records
// can be compared with plain equality after a round trip.
Clip item(const QString& id, std::optional<QString> recordType = std::nullopt)
{
    Clip clip;
    clip.id = id;
    clip.text = QStringLiteral("text of ") + id;
    clip.source = QStringLiteral("Editor");
    clip.recordType() = std::move(recordType);
    clip.created = 1700000000.5;
    clip.modified = 1700000001.25;
    return clip;
}

// The order matters to other tests: the content rules alter clips[1], the ordinary item, and their
// duplicate case gives it the id "cat-1" of clips[0]. Keep the category first and the vault item
// last when extending this.
ClipboardBackup library()
{
    ClipboardBackup backup;
    backup.created = 1700000123.75;
    Clip category = item(QStringLiteral("cat-1"), QStringLiteral("category"));
    // An explicit false differs from an absent value, so the round trip has to keep the two apart.
    category.keepForever = false;
    Clip ordinary = item(QStringLiteral("0b9d2c1e-aaaa-4bbb-8ccc-123456789abc"));
    ordinary.categoryID() = category.id;
    ordinary.image() = QStringLiteral("iVBORw0KGgo=");
    // This vault item is in its opened form: it has plain text and neither vaultKey nor vaultBlob,
    // the two fields whose presence makes hasValidContent() refuse an item.
    Clip vault = item(QStringLiteral("V-1"), QStringLiteral("vault"));
    vault.pinned = true;
    backup.clips = {category, ordinary, vault};
    return backup;
}

QJsonObject envelopeObject(const QByteArray& file)
{
    return QJsonDocument::fromJson(file).object();
}

QByteArray fileOf(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(BackupCrypto, RoundTripsAndWritesAFreshFileEveryTime)
{
    const ClipboardBackup backup = library();
    const QByteArray first = BackupCrypto::encode(backup, password);
    const QByteArray second = BackupCrypto::encode(backup, password);
    // The same library and password must still give different bytes; the differing salts compared
    // at the end of this test are one source of that.
    EXPECT_NE(first, second);
    EXPECT_EQ(BackupCrypto::decode(first, password), backup);
    EXPECT_EQ(BackupCrypto::decode(second, password), backup);

    // The whole envelope is written on one line.
    EXPECT_FALSE(first.contains('\n'));
    const QJsonObject envelope = envelopeObject(first);
    // QJsonObject::keys() returns sorted names, so this checks exactly which members exist, not
    // the order in which the file has them.
    EXPECT_EQ(envelope.keys(), (QStringList{"format", "payload", "salt", "version"}));
    EXPECT_EQ(envelope.value("format").toString(), QStringLiteral("Quorvel-backup"));
    EXPECT_EQ(envelope.value("version").toInteger(), 1);
    EXPECT_EQ(decodeBase64Strict(envelope.value("salt").toString())->size(), 16);
    EXPECT_NE(envelope.value("salt"), envelopeObject(second).value("salt"));
}

TEST(BackupCrypto, AnEmptyLibraryRoundTrips)
{
    // No clips at all is a valid backup, not a damaged one; the creation time still has to come
    // back.
    ClipboardBackup empty;
    empty.created = 12.5;
    EXPECT_EQ(BackupCrypto::decode(BackupCrypto::encode(empty, password), password), empty);
}

TEST(BackupCrypto, WritingRequiresTwelveCharactersAndAtMost1024Bytes)
{
    const ClipboardBackup backup = library();
    // Three emoji joined by two U+200D make 8 UTF-16 units and 18 UTF-8 bytes, but a reader sees a
    // single character.
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one character
    // The minimum counts characters as a reader sees them, not code units: eleven families are 88
    // units and still one character short. The last entry fails at the other end, with 1025 bytes
    // against a limit of 1024, and gets the same sentence.
    const QString refused[] = {
        QString(),
        QStringLiteral("elevenchars"),
        QString::fromUtf8("e\u0301").repeated(11), // 22 UTF-16 units, 11 characters
        family.repeated(11),
        QStringLiteral("\u0915") + QStringLiteral("\U0001F600").repeated(10), // 11 characters
        QString(1025, QLatin1Char('a')),
    };
    for (const QString& weak : refused) {
        EXPECT_EQ(thrownSentence([&] { BackupCrypto::encode(backup, weak); }), weakPassword)
            << weak.size() << " units";
    }

    const QString multiByte = family.repeated(12); // 12 characters, 216 UTF-8 bytes
    EXPECT_EQ(BackupCrypto::decode(BackupCrypto::encode(backup, multiByte), multiByte), backup);
    // Exactly 1024 bytes is still accepted, one less than the longest refused entry above.
    EXPECT_NO_THROW(BackupCrypto::encode(backup, QString(1024, QLatin1Char('a'))));

    // On reading, an overlong password is reported as too large, not as weak. Since "{}" is no
    // valid envelope either, getting this sentence also shows that the password's size is judged
    // before the envelope's members.
    EXPECT_EQ(thrownSentence([&] { BackupCrypto::decode("{}", QString(1025, QLatin1Char('a'))); }), tooLarge);
}

TEST(BackupCrypto, ReadingReportsEveryDamageWithOneSentence)
{
    const QByteArray file = BackupCrypto::encode(library(), password);
    const QJsonObject envelope = envelopeObject(file);
    // Each call starts from a copy of the intact envelope, so a case differs from a good file in
    // one member only. Undefined removes the member, whereas Null leaves it in place with a null
    // value; the cases use both.
    auto with = [&](const QString& member, const QJsonValue& value) {
        QJsonObject changed = envelope;
        if (value.isUndefined()) {
            changed.remove(member);
        } else {
            changed.insert(member, value);
        }
        return fileOf(changed);
    };
    QByteArray payload = *decodeBase64Strict(envelope.value("payload").toString());
    // Flipping one bit always changes the byte, and the payload is encoded again afterwards. JSON
    // and Base64 therefore stay well formed, and the damage shows only once the payload itself is
    // opened.
    payload[20] = char(payload[20] ^ 0x10);

    struct Case {
        const char* name;
        QByteArray file;
        QString password;
    };
    // The cases go wrong at different depths: the password, a member's value or type, the JSON
    // syntax, or no bytes at all. A 15-byte salt is one short of the 16 that are written, and a
    // U+FEFF before the right format name must make it a different name.
    const Case cases[] = {
        {"wrong password", file, QStringLiteral("correct horse battery ")},
        {"version 2", with("version", 2), password},
        {"version as text", with("version", "1"), password},
        {"other format", with("format", "Quorvel-backup2"), password},
        {"format after U+FEFF", with("format", QChar(0xFEFF) + QStringLiteral("Quorvel-backup")), password},
        {"no salt", with("salt", QJsonValue::Undefined), password},
        {"null payload", with("payload", QJsonValue::Null), password},
        {"15-byte salt", with("salt", encodeBase64(QByteArray(15, 's'))), password},
        {"damaged payload", with("payload", encodeBase64(payload)), password},
        {"not JSON", QByteArray("Quorvel-backup"), password},
        {"array", QByteArray("[]"), password},
        {"truncated", file.chopped(2), password},
        {"trailing data", file + "{}", password},
        {"empty file", QByteArray(), password},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thrownSentence([&] { BackupCrypto::decode(c.file, c.password); }), cannotOpen) << c.name;
    }
}

TEST(BackupCrypto, ContentRulesRefuseInvalidLibraries)
{
    // Only the ordinary item is changed, in a fresh library each time. The first case shows that
    // the unchanged library passes, so a refusal can only come from that one change.
    auto withItem = [](auto change) {
        ClipboardBackup backup = library();
        change(backup.clips[1]);
        return backup;
    };
    struct Case {
        const char* name;
        ClipboardBackup backup;
        bool valid;
    };
    // Ids may have 1 to 64 characters, hence the pair at 64 and 65. The id "abc\n" is there
    // because a regular expression ending in $ also matches before a final line break. The
    // duplicate case collides with the category at clips[0].
    const Case cases[] = {
        {"ordinary, category and opened Vault items", library(), true},
        {"64-character id", withItem([](Clip& c) { c.id = QString(64, QLatin1Char('a')); }), true},
        {"65-character id", withItem([](Clip& c) { c.id = QString(65, QLatin1Char('a')); }), false},
        {"empty id", withItem([](Clip& c) { c.id.clear(); }), false},
        {"underscore in id", withItem([](Clip& c) { c.id = QStringLiteral("a_b"); }), false},
        {"id ending in a line break", withItem([](Clip& c) { c.id = QStringLiteral("abc\n"); }), false},
        {"non-ASCII letter in id", withItem([](Clip& c) { c.id = QString::fromUtf8("caf\u00e9"); }), false},
        {"device check-in", withItem([](Clip& c) { c.recordType() = QStringLiteral("device"); }), false},
        {"deleted item", withItem([](Clip& c) { c.deleted = true; }), false},
        {"sealed item key", withItem([](Clip& c) { c.vaultKey() = QStringLiteral("AAAA"); }), false},
        {"sealed content", withItem([](Clip& c) { c.vaultBlob() = QStringLiteral("AAAA"); }), false},
        {"duplicate id", withItem([](Clip& c) { c.id = QStringLiteral("cat-1"); }), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BackupCrypto::hasValidContent(c.backup), c.valid) << c.name;
    }
}

// Writing does not check the content rules, so broken libraries reach the reader as real files.
TEST(BackupCrypto, ReadingRefusesBrokenContentWithTheSameSentence)
{
    ClipboardBackup duplicates = library();
    duplicates.clips.append(duplicates.clips.first());
    ClipboardBackup lineBreak = library();
    lineBreak.clips[0].id = QStringLiteral("cat-1\n");
    ClipboardBackup markedId = library(); // an id is compared as written, U+FEFF and all
    markedId.clips[2].id = QChar(0xFEFF) + markedId.clips[2].id;
    for (const ClipboardBackup& broken : {duplicates, lineBreak, markedId}) {
        // Encoding has to succeed here; if it threw, the test would fail before the reader saw the
        // broken content.
        const QByteArray file = BackupCrypto::encode(broken, password);
        EXPECT_EQ(thrownSentence([&] { BackupCrypto::decode(file, password); }), cannotOpen);
    }
}

TEST(BackupCrypto, ReadsAtMostOneHundredThousandItems)
{
    ClipboardBackup backup;
    backup.clips.reserve(BackupCrypto::maximumItems + 1);
    // The bound is inclusive, so the list ends up one item over the maximum. Plain numbers make
    // unique ids that keep to the id rules, which leaves the count as the only thing wrong.
    for (qsizetype i = 0; i <= BackupCrypto::maximumItems; ++i) {
        backup.clips.append(item(QString::number(i)));
    }
    const QByteArray tooMany = BackupCrypto::encode(backup, password);
    EXPECT_EQ(thrownSentence([&] { BackupCrypto::decode(tooMany, password); }), cannotOpen);

    // With one item fewer the same list must be readable, which shows that the refusal above came
    // from the count alone.
    backup.clips.removeLast();
    const QByteArray full = BackupCrypto::encode(backup, password);
    EXPECT_EQ(BackupCrypto::decode(full, password).clips.size(), BackupCrypto::maximumItems);
}

TEST(BackupCrypto, RefusesFilesAbove512MiBBeforeParsing)
{
    EXPECT_TRUE(BackupCrypto::fitsSizeLimit(BackupCrypto::maximumBytes));
    EXPECT_FALSE(BackupCrypto::fitsSizeLimit(BackupCrypto::maximumBytes + 1));

    // A lazily mapped region stands in for a file at the limit: only the pages read are ever touched.
    // Its first byte is not JSON, so a file that passes the size check fails at once with the generic
    // sentence, and one that does not must never reach the parser.
    const size_t mapped = size_t(BackupCrypto::maximumBytes) + 1;
    // MAP_NORESERVE asks for no swap space to be set aside for the mapping, which is more than 512
    // MiB long and stays almost wholly untouched.
    void* region =
        mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // ASSERT leaves the test at once, so a failed mapping is never written to below.
    ASSERT_NE(region, MAP_FAILED);
    auto* bytes = static_cast<char*>(region);
    bytes[0] = 'x';
    // fromRawData() does not copy the bytes, so the array is valid only while the region is
    // mapped. That is why munmap() comes after the last decode.
    const QByteArray oversized = QByteArray::fromRawData(bytes, qsizetype(mapped));
    EXPECT_EQ(thrownSentence([&] { BackupCrypto::decode(oversized, password); }), tooLarge);
    const QByteArray atLimit = QByteArray::fromRawData(bytes, BackupCrypto::maximumBytes);
    EXPECT_EQ(thrownSentence([&] { BackupCrypto::decode(atLimit, password); }), cannotOpen);
    munmap(region, mapped);
}
