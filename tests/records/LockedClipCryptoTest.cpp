#include "records/LockedClipCrypto.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"

#include <gtest/gtest.h>

#include <optional>

using namespace quorvel;

namespace {

using Reason = LockedClipCrypto::OpenFailure::Reason;

Clip plainItem(const QString& id)
{
    Clip clip;
    clip.id = id;
    clip.text = QStringLiteral("hunter2-password");
    clip.image() = QStringLiteral("iVBORw0KGgo=");
    clip.title() = QStringLiteral("Router");
    clip.indexedText() = QStringLiteral("admin");
    clip.deviceName() = QStringLiteral("Desk");
    clip.source = QStringLiteral("Terminal");
    clip.sourceBundleID() = QStringLiteral("org.example.terminal");
    clip.categoryID() = QStringLiteral("cat-1");
    clip.keepForever = true;
    clip.created = 1700000000.25;
    clip.modified = 1700000100.5;
    return clip;
}

std::optional<Reason> openFailure(const Clip& record, const QString& key)
{
    try {
        LockedClipCrypto::open(record, key);
    } catch (const LockedClipCrypto::OpenFailure& failure) {
        return failure.reason();
    }
    return std::nullopt;
}

} // namespace

TEST(LockedClipCrypto, SealsTheWholeItemAndOpensItBackAsAPinnedVaultItem)
{
    const QString libraryKey = VaultCrypto::randomKey();
    const Clip plain = plainItem(QStringLiteral("A1-b2"));
    const Clip record = LockedClipCrypto::seal(plain, libraryKey);

    Clip expectedRecord;
    expectedRecord.id = plain.id;
    expectedRecord.vaultBlob() = record.vaultBlob();
    expectedRecord.vaultKey() = record.vaultKey();
    expectedRecord.source = QStringLiteral("Quorvel");
    expectedRecord.recordType() = QStringLiteral("vault");
    expectedRecord.created = plain.created;
    expectedRecord.modified = plain.modified;
    expectedRecord.pinned = true;
    EXPECT_EQ(record, expectedRecord);
    ASSERT_TRUE(record.vaultBlob() && record.vaultKey());

    Clip expectedPlain = plain;
    expectedPlain.recordType() = QStringLiteral("vault");
    expectedPlain.pinned = true;
    EXPECT_EQ(LockedClipCrypto::open(record, libraryKey), expectedPlain);

    const Clip again = LockedClipCrypto::seal(plain, libraryKey);
    EXPECT_NE(again.vaultBlob(), record.vaultBlob());
    EXPECT_NE(again.vaultKey(), record.vaultKey());
    EXPECT_EQ(LockedClipCrypto::protectedKey(libraryKey), libraryKey);
}

TEST(LockedClipCrypto, SealPassesOnTheKeyError)
{
    try {
        LockedClipCrypto::seal(plainItem(QStringLiteral("a")), VaultCrypto::randomKey() + QLatin1Char('\n'));
        ADD_FAILURE() << "sealed under an invalid key";
    } catch (const AppError& error) {
        EXPECT_EQ(error.sentence(), QStringLiteral("Invalid key"));
    }
}

TEST(LockedClipCrypto, NamesWhyARecordDoesNotOpen)
{
    const QString libraryKey = VaultCrypto::randomKey();
    const Clip first = LockedClipCrypto::seal(plainItem(QStringLiteral("first")), libraryKey);
    const Clip second = LockedClipCrypto::seal(plainItem(QStringLiteral("second")), libraryKey);

    // Hand-made envelopes whose item key opens but whose content is wrong.
    const QString itemKey = VaultCrypto::randomKey();
    auto envelope = [&](const QByteArray& content, const QByteArray& keyText) {
        Clip record = first;
        record.vaultBlob() = VaultCrypto::seal(content, itemKey, QStringLiteral("vault-content:first"));
        record.vaultKey() = VaultCrypto::seal(keyText, libraryKey, QStringLiteral("vault-key:first"));
        return record;
    };

    auto with = [&](auto change) {
        Clip record = first;
        change(record);
        return record;
    };
    struct Case {
        const char* name;
        Clip record;
        Reason expected;
    };
    const Case cases[] = {
        {"deleted", with([](Clip& r) { r.deleted = true; }), Reason::Missing},
        {"no item key", with([](Clip& r) { r.vaultKey().reset(); }), Reason::Missing},
        {"no content", with([](Clip& r) { r.vaultBlob().reset(); }), Reason::Missing},
        {"not a vault record", with([](Clip& r) { r.recordType().reset(); }), Reason::Missing},
        {"item key not base64", with([](Clip& r) { r.vaultKey() = QStringLiteral("%%"); }), Reason::Key},
        {"item key text not a key", envelope("{}", "c2hvcnQ="), Reason::Key},
        {"item key text after U+FEFF", envelope("{}", "\xEF\xBB\xBF" + itemKey.toUtf8()), Reason::Key},
        {"content blob swapped", with([&](Clip& r) { r.vaultBlob() = second.vaultBlob(); }), Reason::Content},
        {"both boxes swapped", with([&](Clip& r) {
             r.vaultBlob() = second.vaultBlob();
             r.vaultKey() = second.vaultKey();
         }),
         Reason::Key},
        {"content not a Clip", envelope("{\"id\":\"first\"}", itemKey.toUtf8()), Reason::Format},
        {"content of another item",
         envelope(encodeRecord(plainItem(QStringLiteral("other"))), itemKey.toUtf8()), Reason::Identity},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(openFailure(c.record, libraryKey), c.expected) << c.name;
    }
    EXPECT_EQ(openFailure(first, VaultCrypto::randomKey()), Reason::Key) << "another library key";
    EXPECT_EQ(openFailure(second, libraryKey), std::nullopt) << "the donor record is untouched";
}

TEST(LockedClipCrypto, DeletedItemsStaySealedForGood)
{
    const QString libraryKey = VaultCrypto::randomKey();
    Clip plain = plainItem(QStringLiteral("gone"));
    plain.deleted = true;
    const Clip record = LockedClipCrypto::seal(plain, libraryKey);
    EXPECT_TRUE(record.deleted);
    EXPECT_EQ(openFailure(record, libraryKey), Reason::Missing);
}

TEST(LockedClipCrypto, OpenFailuresRoundTripThroughTheirMessages)
{
    for (Reason reason : {Reason::Missing, Reason::Key, Reason::Content, Reason::Format, Reason::Identity}) {
        const LockedClipCrypto::OpenFailure failure(reason);
        EXPECT_EQ(failure.sentence(),
                  failure.rawValue() + QStringLiteral(" Your encrypted data has been preserved."));
        const auto parsed = LockedClipCrypto::OpenFailure::fromRawValue(failure.rawValue());
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, failure);
        EXPECT_FALSE(LockedClipCrypto::OpenFailure::fromRawValue(failure.sentence()).has_value());
    }
    EXPECT_EQ(LockedClipCrypto::OpenFailure::rawValue(Reason::Content),
              QStringLiteral("Vault content failed its integrity check."));
    EXPECT_FALSE(LockedClipCrypto::OpenFailure::fromRawValue(QString()).has_value());
}
