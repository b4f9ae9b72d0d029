/*
 * Checks which clips the retention policy lets go and what is left of a clip once it becomes a
 * tombstone. Two builders make category records and plain items, and the tests change single
 * fields on them so that one property at a time decides the outcome. The eviction test runs a
 * table of clips, with their category lists, through canEvict, while the tombstone test fills a
 * clip with content and compares the result with a bare one.
 */
#include "records/RetentionPolicy.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

Clip category(const QString& id, std::optional<bool> keepForever)
{
    Clip record = Clip::make(QStringLiteral("Work"), QStringLiteral("Quorvel"));
    record.id = id;
    record.recordType() = QStringLiteral("category");
    record.pinned = true;
    record.keepForever = keepForever;
    return record;
}

Clip item(std::optional<QString> categoryID = std::nullopt)
{
    Clip clip = Clip::make(QStringLiteral("text"), QStringLiteral("Editor"));
    clip.categoryID() = std::move(categoryID);
    return clip;
}

} // namespace

TEST(RetentionPolicy, CanEvictOnlyUnprotectedItems)
{
    // The id "keep" appears twice, first with true and then with false. An item in that category
    // must stay, so the first match decides and a later duplicate cannot release it.
    const QList<Clip> categories{
        category(QStringLiteral("keep"), true), category(QStringLiteral("drop"), false),
        category(QStringLiteral("unset"), std::nullopt), category(QStringLiteral("keep"), false)};
    struct Case {
        const char* name;
        Clip clip;
        QList<Clip> categories;
        bool evictable;
    };
    Clip pinned = item();
    pinned.pinned = true;
    Clip deleted = item();
    deleted.deleted = true;
    Clip vault = item();
    vault.recordType() = QStringLiteral("vault");
    Clip device = item();
    device.recordType() = QStringLiteral("device");
    // Eviction needs an explicit false from a category that is found: an absent flag, an unknown
    // id, an empty list and an id differing only in case all keep the item. An item without a
    // category needs no such permission.
    const Case cases[] = {
        {"plain item", item(), {}, true},
        {"pinned", pinned, {}, false},
        {"tombstone", deleted, {}, false},
        {"vault", vault, {}, false},
        {"device", device, {}, false},
        {"category record", category(QStringLiteral("c"), false), {}, false},
        {"keepForever false", item(QStringLiteral("drop")), categories, true},
        {"keepForever true, first of two", item(QStringLiteral("keep")), categories, false},
        {"keepForever absent", item(QStringLiteral("unset")), categories, false},
        {"unknown category", item(QStringLiteral("gone")), categories, false},
        {"empty list", item(QStringLiteral("drop")), {}, false},
        {"case differs", item(QStringLiteral("DROP")), categories, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RetentionPolicy::canEvict(c.clip, ClipList(c.categories)), c.evictable) << c.name;
    }
}

TEST(RetentionPolicy, TombstoneKeepsOnlyIdentityAndCreation)
{
    Clip clip = item(QStringLiteral("cat"));
    clip.pinned = true;
    clip.title() = QStringLiteral("Title");
    clip.image() = QStringLiteral("aW1n");
    clip.indexedText() = QStringLiteral("ocr");
    clip.deviceName() = QStringLiteral("Desk");
    clip.deviceID() = QStringLiteral("dev");
    clip.sourceBundleID() = QStringLiteral("org.example");
    clip.keepForever = true;
    clip.recordType() = QStringLiteral("vault");
    clip.vaultBlob() = QStringLiteral("b");
    clip.vaultKey() = QStringLiteral("k");
    clip.created = 1000.5;
    clip.modified = 2000;

    // Taken before the call, so that it is a lower bound for the tombstone's own modification
    // time.
    const double before = currentTime();
    const Clip tombstone = RetentionPolicy::tombstone(clip);

    Clip expected;
    expected.id = clip.id;
    expected.source = QStringLiteral("Quorvel");
    expected.created = 1000.5;
    // Copied from the result because the clock value cannot be predicted; the last check bounds it
    // separately.
    expected.modified = tombstone.modified;
    expected.deleted = true;
    EXPECT_EQ(tombstone, expected);
    EXPECT_GE(tombstone.modified, before);
}
