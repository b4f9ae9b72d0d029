/*
 * Checks how the difference between two clip lists is worked out and how an open store reports it.
 * The first test feeds pairs of hand-built lists to rowChanges() and compares the inserted,
 * removed and changed ids, along with isEmpty(). The second drives a real store over a temporary
 * folder through a run of updates and records what clipRowsChanged carries, along with the ids
 * clips() holds at that moment.
 */
#include "store/RowChanges.h"

#include "StoreTestSupport.h"

#include "records/RetentionPolicy.h"
#include "records/VaultCrypto.h"
#include "store/ClipboardStore.h"
#include "support/RunTask.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Id and both times are overwritten with fixed values, so separate calls with the same id and text
// agree in them and a row counts as changed only where a case alters it.
Clip item(const QString& id, const QString& text = QStringLiteral("text"))
{
    Clip record = Clip::make(text, QStringLiteral("Tests"));
    record.id = id;
    record.created = 1;
    record.modified = 1;
    return record;
}

QList<Clip> items(const QStringList& ids)
{
    QList<Clip> list;
    for (const QString& id : ids) {
        list.append(item(id));
    }
    return list;
}

TEST(RowChanges, NamesTheRowsThatCameWentOrChanged)
{
    QList<Clip> editedB = items({"a", "b", "c"});
    editedB[1].text = QStringLiteral("edited");
    QList<Clip> pinnedC = items({"a", "b", "c"});
    pinnedC[2].pinned = true;
    // A move alone is not a change: going from a, b, c to edited b, a, c names only b, although a
    // has shifted down a row. In the last case c is built anew with equal content and goes
    // unreported.
    const struct {
        const char* name;
        QList<Clip> before;
        QList<Clip> after;
        RowChanges expected;
    } cases[] = {
        {"nothing", items({"a", "b"}), items({"a", "b"}), {}},
        {"both empty", {}, {}, {}},
        {"first list", {}, items({"a", "b"}), {{"a", "b"}, {}, {}}},
        {"all gone", items({"a", "b"}), {}, {{}, {"a", "b"}, {}}},
        {"new on top", items({"a", "b"}), items({"n", "a", "b"}), {{"n"}, {}, {}}},
        {"one removed in the middle", items({"a", "b", "c"}), items({"a", "c"}), {{}, {"b"}, {}}},
        {"text edited", items({"a", "b", "c"}), editedB, {{}, {}, {"b"}}},
        {"flag changed", items({"a", "b", "c"}), pinnedC, {{}, {}, {"c"}}},
        {"edited and moved to the top",
         items({"a", "b", "c"}),
         QList<Clip>{editedB[1], editedB[0], editedB[2]},
         {{}, {}, {"b"}}},
        {"all at once",
         items({"a", "b", "c"}),
         QList<Clip>{item("d"), editedB[1], item("c")},
         {{"d"}, {"a"}, {"b"}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const RowChanges changes = rowChanges(ClipList(test.before), ClipList(test.after));
        EXPECT_EQ(changes.inserted, test.expected.inserted);
        EXPECT_EQ(changes.removed, test.expected.removed);
        EXPECT_EQ(changes.changed, test.expected.changed);
        EXPECT_EQ(changes.isEmpty(), test.expected.isEmpty());
    }
}

// The store announces the rows of each edit before clipsChanged(), with clips() already the new list.
TEST(RowChanges, TheStoreAnnouncesTheRowsOfEachEdit)
{
    QTemporaryDir folder;
    const auto opened = openStore(folder.path(), VaultCrypto::randomKey(), std::nullopt);
    ClipboardStore& store = *opened;
    QList<RowChanges> announced;
    QStringList seenIds;
    QObject::connect(
        &store.parts().library(), &Library::clipRowsChanged,
        [&](const QStringList& inserted, const QStringList& removed, const QStringList& changed) {
            announced.append({inserted, removed, changed});
            // Cleared on each signal, so after the run it holds only what clips() showed during
            // the last one.
            seenIds.clear();
            for (const Clip& record : store.clips()) {
                seenIds.append(record.id);
            }
        });

    Clip first = Clip::make(QStringLiteral("first"), QStringLiteral("Tests"));
    ASSERT_TRUE(runUntilDone(store.update(first)));
    Clip second = Clip::make(QStringLiteral("second"), QStringLiteral("Tests"));
    ASSERT_TRUE(runUntilDone(store.update(second)));
    // The id stays the same, so this update must come out as a changed row, not an inserted one.
    first.text = QStringLiteral("first, edited");
    ASSERT_TRUE(runUntilDone(store.update(first)));
    Clip category = Clip::make(QStringLiteral("Work"), QStringLiteral("Tests"));
    category.recordType() = QStringLiteral("category");
    ASSERT_TRUE(runUntilDone(store.update(category))); // not a row of clips()
    ASSERT_TRUE(runUntilDone(store.update(RetentionPolicy::tombstone(second))));

    // Five updates, four entries: the category must add none, not even an empty one. The tombstone
    // is written as an update but is announced as a removal.
    const QList<RowChanges> expected{
        {{first.id}, {}, {}},
        {{second.id}, {}, {}},
        {{}, {}, {first.id}},
        {{}, {second.id}, {}},
    };
    EXPECT_EQ(announced, expected);
    EXPECT_EQ(seenIds, QStringList{first.id});
}

} // namespace
} // namespace quorvel
