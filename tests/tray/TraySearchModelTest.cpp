#include "TrayTestSupport.h"

#include "tray/TraySearchModel.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

void settle(TraySearchModel& model)
{
    spinUntil([&] { return !model.busy(); });
}

QStringList rowKeys(const TraySearchModel& model)
{
    QStringList keys;
    for (const TrayHistoryEntry& row : model.rows()) {
        keys.append(row.id());
    }
    return keys;
}

TEST(TraySearchModelTest, DocumentsCarryTheFieldsTheQueryLanguageSearches)
{
    Clip item = Clip::make(QStringLiteral("https://example.test"), QStringLiteral("Firefox"));
    item.title = QStringLiteral("Docs");
    item.categoryID = QStringLiteral("work");
    item.deviceName = QStringLiteral("Laptop");
    item.pinned = true;
    Clip orphan = Clip::make(QStringLiteral("x"), QStringLiteral("Tests"));
    orphan.categoryID = QStringLiteral("gone");
    const QHash<QString, QString> names{{QStringLiteral("work"), QStringLiteral("Work")}};

    const SearchDocument clip = TraySearchModel::document(makeSharedClip(item), names);
    EXPECT_EQ(clip.key, QStringLiteral("clip:") + item.id);
    EXPECT_EQ(clip.kind, QStringLiteral("Link"));
    EXPECT_EQ(clip.category, QStringLiteral("Work"));
    EXPECT_EQ(clip.device, QStringLiteral("Laptop"));
    EXPECT_TRUE(clip.pinned);

    const SearchDocument unknown = TraySearchModel::document(makeSharedClip(orphan), names);
    EXPECT_EQ(unknown.category, QString());
    EXPECT_EQ(unknown.categoryID, QStringLiteral("gone"));

    const FileCardContent received{QStringLiteral("f1"), QStringLiteral("report.pdf"), 5,
                                   QStringLiteral("quarterly"), QStringLiteral("Phone")};
    const SearchDocument file = TraySearchModel::document(received, names);
    EXPECT_EQ(file.key, QStringLiteral("file:f1"));
    EXPECT_EQ(file.text, QStringLiteral("report.pdf\nquarterly"));
    EXPECT_EQ(file.kind, QStringLiteral("File"));
    EXPECT_TRUE(file.incoming);
    EXPECT_FALSE(TraySearchModel::document(FileCardContent{QStringLiteral("f2"), QStringLiteral("a")}, names)
                     .incoming);
}

TEST(TraySearchModelTest, ListsMatchesNewestFirstAndOnlyReceivedFilesForToMe)
{
    TraySearchModel model;
    const QList<Clip> items = numberedItems(3);
    const QList<FileCardContent> files{{QStringLiteral("sent"), QStringLiteral("a.txt"), 1'800'000'000.0},
                                       {QStringLiteral("got"), QStringLiteral("b.txt"), 1'600'000'000.0,
                                        std::nullopt, QStringLiteral("Phone")}};
    model.setSource(ClipList(items), files, {}, SearchQuery{});
    EXPECT_TRUE(model.busy());
    settle(model);
    EXPECT_EQ(rowKeys(model),
              (QStringList{QStringLiteral("file:sent"), "clip:" + items[0].id, "clip:" + items[1].id,
                           "clip:" + items[2].id, QStringLiteral("file:got")}));
    EXPECT_EQ(model.total(), 5);

    model.search(SearchQuery{.text = QStringLiteral("to:me")}, false);
    settle(model);
    EXPECT_EQ(rowKeys(model), QStringList{QStringLiteral("file:got")});
}

TEST(TraySearchModelTest, AnUnchangedSourceStartsNoSearchButFreshContentShowsAtOnceInTheOldOrder)
{
    TraySearchModel model;
    ClipList items(numberedItems(3));
    model.setSource(items, {}, {}, SearchQuery{});
    settle(model);
    const uint64_t revision = model.revision();
    const uint64_t generation = model.generation();

    model.setSource(items, {}, {}, SearchQuery{});
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.revision(), revision);
    EXPECT_EQ(model.generation(), generation);

    // An edit: the edited entry shows in its old place before the new search ends; a removed one goes.
    items.edit(1).pinned = true;
    const Clip removed = *items.takeAt(items.size() - 1);
    model.setSource(items, {}, {}, SearchQuery{});
    EXPECT_TRUE(model.busy());
    ASSERT_EQ(model.rows().size(), 2);
    EXPECT_TRUE(model.rows()[1].clip().pinned);
    EXPECT_EQ(model.revision(), revision + 1);
    settle(model);
    EXPECT_FALSE(rowKeys(model).contains("clip:" + removed.id));
}

TEST(TraySearchModelTest, TypedQueriesWaitForThePauseButAnEmptyTextSearchesAtOnce)
{
    ManualDelay delay;
    TraySearchModel model(delay.function());
    model.setSource(ClipList(numberedItems(2)), {}, {}, SearchQuery{});
    settle(model);
    EXPECT_EQ(*delay.calls, 0);

    model.search(SearchQuery{}, true);
    settle(model);
    EXPECT_EQ(*delay.calls, 0);

    model.search(SearchQuery{.text = QStringLiteral("item 1")}, true);
    spinUntil([&] { return *delay.calls == 1; });
    EXPECT_TRUE(model.busy());
    EXPECT_EQ(model.rows().size(), 2);
    delay.gate->open();
    settle(model);
    EXPECT_EQ(model.rows().size(), 1);
}

TEST(TraySearchModelTest, OnlyTheNewestSearchAppliesItsResult)
{
    ManualDelay delay;
    TraySearchModel model(delay.function());
    model.setSource(ClipList(numberedItems(3)), {}, {}, SearchQuery{});
    settle(model);

    model.search(SearchQuery{.text = QStringLiteral("item 0")}, false);
    model.search(SearchQuery{.text = QStringLiteral("item 2")}, true);
    spinUntil([&] { return *delay.calls == 1; });
    // The first search has ended as stale without touching the rows, and the model stays busy.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(model.busy());
    EXPECT_EQ(model.rows().size(), 3);

    delay.gate->open();
    settle(model);
    ASSERT_EQ(model.rows().size(), 1);
    EXPECT_EQ(model.rows()[0].clip().text, QStringLiteral("item 2"));
}

TEST(TraySearchModelTest, ResetDuringASearchEmptiesTheRowsAndDropsTheResult)
{
    ManualDelay delay;
    TraySearchModel model(delay.function());
    model.setSource(ClipList(numberedItems(3)), {}, {}, SearchQuery{});
    settle(model);

    model.search(SearchQuery{.text = QStringLiteral("item")}, true);
    spinUntil([&] { return *delay.calls == 1; });
    model.reset();
    EXPECT_FALSE(model.busy());
    EXPECT_TRUE(model.rows().isEmpty());
    EXPECT_EQ(model.total(), 0);
    delay.gate->open();
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(model.rows().isEmpty());
    EXPECT_FALSE(model.busy());
}

TEST(TraySearchModelTest, PublishesAPageOfMatchesAtATime)
{
    TraySearchModel model;
    model.setSource(ClipList(numberedItems(300)), {}, {}, SearchQuery{});
    settle(model);
    EXPECT_EQ(model.rows().size(), 120);
    EXPECT_EQ(model.total(), 300);
    EXPECT_TRUE(model.hasMore());
    model.showMore();
    EXPECT_EQ(model.rows().size(), 240);
    model.showMore();
    EXPECT_EQ(model.rows().size(), 300);
    EXPECT_FALSE(model.hasMore());

    // A new search starts again from one page.
    model.search(SearchQuery{}, false);
    settle(model);
    EXPECT_EQ(model.rows().size(), 120);
}

// The store's row changes are gathered by id until they are too many to look up one by one on the main
// thread (the library opening, a restore): then the whole source is fed, and stays so until the refresh.
TEST(TraySearchModelTest, RowChangesGatherByIdUntilTheyAreTooManyThenTheWholeSourceIsFed)
{
    PendingClipRows pending{.all = false};
    pending.add({QStringLiteral("a"), QStringLiteral("b")}, {}, {});
    pending.add({}, {QStringLiteral("a")}, {QStringLiteral("c")});
    EXPECT_FALSE(pending.all);
    EXPECT_EQ(pending.changed, (QSet<QString>{QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(pending.removed, QSet<QString>{QStringLiteral("a")});

    QStringList many;
    for (qsizetype i = 0; i < PendingClipRows::wholeFeedRows; ++i) {
        many.append(QStringLiteral("id%1").arg(i));
    }
    pending.add(many, {}, {});
    EXPECT_TRUE(pending.all);
    EXPECT_TRUE(pending.changed.isEmpty() && pending.removed.isEmpty());
    pending.add({QStringLiteral("d")}, {}, {});
    EXPECT_TRUE(pending.all);
    EXPECT_TRUE(pending.changed.isEmpty());
}

} // namespace
} // namespace quorvel
