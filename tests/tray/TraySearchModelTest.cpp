/*
 * Feeds clips and file cards to the search model, lets its searches run through the event loop,
 * and looks at the published rows, their total and the counters. setSource() replaces the content
 * and search() changes the query; after either, settle() waits until the newest search has ended.
 * Where timing matters, a ManualDelay holds a typed search at its pause so that the test can act
 * in between. The last tests check how row changes are gathered and that a fed index equals one
 * built from documents.
 */
#include "TrayTestSupport.h"

#include "search/SearchIndex.h"
#include "search/TrigramIndexCore.h"
#include "tray/TraySearchModel.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

void settle(TraySearchModel& model)
{
    spinUntil([&] { return !model.busy(); });
}

// These are row ids with their clip: or file: prefix, not the bare item ids.
QStringList rowKeys(const TraySearchModel& model)
{
    QStringList keys;
    for (const TrayHistoryEntry& row : model.rows()) {
        keys.append(row.id());
    }
    return keys;
}

// What an index shows of its entries, postings, texts and vocabulary, a line each, for comparing two
// indexes.
QStringList indexShape(TrigramIndexCore& core)
{
    // The keys stand first, in index order; then each key gets a line with its slot and gram
    // codes, so equal lists mean an equal layout and not just equal search results.
    QStringList shape = core.orderedKeys();
    for (const QString& key : core.orderedKeys()) {
        // UINT32_MAX stands for a key that has no slot, which then shows as a difference instead
        // of stopping the test.
        QString line = key + QLatin1Char(' ') + QString::number(core.slotOf(key).value_or(UINT32_MAX));
        for (uint32_t code : core.gramsOf(key).value_or(std::vector<uint32_t>{})) {
            line += QLatin1Char(' ') + QString::number(code);
        }
        shape.append(line);
    }
    const TrigramIndexCore::MemoryUse use = core.memoryUse();
    shape.append(QStringLiteral("texts %1 summaries %2 postings %3 vocabulary %4 entries %5")
                     .arg(use.texts)
                     .arg(use.summaries)
                     .arg(use.postings)
                     .arg(use.vocabulary)
                     .arg(use.entries));
    // The results are compared between two indexes, not with expected hits, so a query that finds
    // nothing in both passes.
    for (const char* text :
         {"category:work", "device:laptop", "app:firefox", "rport", "seen", "type:link", "kafe", "to:me"}) {
        shape.append(QString::fromLatin1(text) + QStringLiteral(": ") +
                     core.search(SearchQuery{.text = QString::fromLatin1(text)}, 0, [] {}).join(u' '));
    }
    return shape;
}

TEST(TraySearchModelTest, DocumentsCarryTheFieldsTheQueryLanguageSearches)
{
    Clip item = Clip::make(QStringLiteral("https://example.test"), QStringLiteral("Firefox"));
    item.title() = QStringLiteral("Docs");
    item.categoryID() = QStringLiteral("work");
    item.deviceName() = QStringLiteral("Laptop");
    item.pinned = true;
    // Its category id is not in names, so the category name comes out empty while the id stays in
    // the document.
    Clip orphan = Clip::make(QStringLiteral("x"), QStringLiteral("Tests"));
    orphan.categoryID() = QStringLiteral("gone");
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

    // The fifth value, Phone, is what makes the file incoming; f2 below has none.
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
    // One file is newer and one older than the items at 1'700'000'000, so the expected order shows
    // that clips and files are sorted together.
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
    // Both counters are read after the first search has ended, so a later step would belong to the
    // second feed.
    const uint64_t revision = model.revision();
    const uint64_t generation = model.generation();

    model.setSource(items, {}, {}, SearchQuery{});
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.revision(), revision);
    EXPECT_EQ(model.generation(), generation);

    // An edit: the edited entry shows in its old place before the new search ends; a removed one goes.
    items.edit(1).pinned = true;
    // The list is now items 0 and 1, the second one pinned; both changes reach the model in one
    // feed and count as one revision.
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

    // The flag says that the query was typed, which normally waits; an empty text skips the pause,
    // so the delay is not asked.
    model.search(SearchQuery{}, true);
    settle(model);
    EXPECT_EQ(*delay.calls, 0);

    model.search(SearchQuery{.text = QStringLiteral("item 1")}, true);
    // The search is now parked at the closed gate, with the rows of the query before still shown.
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

    // Started without a pause, then overtaken before the event loop has run, so its result is
    // already stale when it ends.
    model.search(SearchQuery{.text = QStringLiteral("item 0")}, false);
    model.search(SearchQuery{.text = QStringLiteral("item 2")}, true);
    spinUntil([&] { return *delay.calls == 1; });
    // The first search has ended as stale without touching the rows, and the model stays busy.
    for (int i = 0; i < 20; ++i) {
        // Nothing signals a result that was dropped, so a fixed number of turns gives a late one
        // the chance to show.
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
    // The parked search goes on after the reset; its result must not fill the rows again.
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
    // A page is 120 rows: 300 items give 120, then 240, then the remaining 60, while total()
    // counts all matches from the start.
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
    // The second list holds removals; the other two end up in changed. The id a moves from changed
    // to removed, so an id sits in one set only and the later change wins.
    pending.add({}, {QStringLiteral("a")}, {QStringLiteral("c")});
    EXPECT_FALSE(pending.all);
    EXPECT_EQ(pending.changed, (QSet<QString>{QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(pending.removed, QSet<QString>{QStringLiteral("a")});

    QStringList many;
    // These come on top of a, b and c, which takes the gathering past its limit. The sets are then
    // emptied, since a whole feed covers their ids.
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

// A full feed has the index make each document from the records as it prepares it: the index holds what
// replacing its content with the documents of the same entries gives, on the first feed and on a feed of
// changed lists into a full index.
TEST(TraySearchModelTest, AFullFeedIndexesWhatTheDocumentsOfItsEntriesGive)
{
    const ClipList categories(
        QList<Clip>{categoryRecord(QStringLiteral("Work")), categoryRecord(QStringLiteral("Café"))});
    QList<Clip> records = numberedItems(1500, QStringLiteral("report seen "));
    for (qsizetype i = 0; i < records.size(); ++i) {
        Clip& item = records[i];
        if (i % 3 == 0) {
            // Item 3 gets Café and item 6 gets Work, as the parity picks one of the two.
            item.categoryID() = categories[i % 2].id;
        }
        if (i % 5 == 0) {
            item.title() = QStringLiteral("Title %1").arg(i);
            item.deviceName() = QStringLiteral("Laptop");
        }
        if (i % 7 == 0) {
            item.text = QStringLiteral("https://example.test/%1").arg(i);
            item.source = QStringLiteral("Firefox");
            item.indexedText() = QStringLiteral("Straße %1").arg(i);
        }
        // The steps 3, 5, 7 and 11 overlap, so the fields occur in many combinations; items 0 and
        // 1155 (3 * 5 * 7 * 11) get them all.
        item.pinned = i % 11 == 0;
    }
    const QList<FileCardContent> files{{QStringLiteral("f1"), QStringLiteral("report.pdf"), 1'600'000'000.0,
                                        QStringLiteral("quarterly"), QStringLiteral("Phone")},
                                       {QStringLiteral("f2"), QStringLiteral("notes.txt"), 1'500'000'000.0}};
    // Fed the same lists, one after the other.
    TrigramIndexCore reference;
    uint64_t revision = 0;
    // Must be called once after every feed, in step with the model, so that the reference too
    // replaces a full index the second time.
    auto expectIndexOf = [&](TraySearchModel& model, const ClipList& clips, const char* when) {
        QHash<QString, QString> names;
        for (const Clip& category : categories) {
            names.insert(category.id, category.text);
        }
        std::vector<SearchDocument> documents;
        for (const SharedClip& clip : clips.sharedRecords()) {
            documents.push_back(TraySearchModel::document(clip, names));
        }
        // Clips first, then files: key order and slots are part of the shape compared, so the
        // order of the documents counts.
        for (const FileCardContent& file : files) {
            documents.push_back(TraySearchModel::document(file, names));
        }
        reference.replace(documents, ++revision, [] {});
        const QStringList fed =
            runUntilDone(model.index()->change([](TrigramIndexCore& core) { return indexShape(core); }));
        EXPECT_EQ(fed, indexShape(reference)) << when;
    };

    TraySearchModel model;
    ClipList clips(records);
    model.setSource(clips, files, categories, SearchQuery{});
    settle(model);
    expectIndexOf(model, clips, "first feed");

    // Edits 375 of the 1500 records, links and titled ones among them; with the one at 10 taken
    // out as well, the second feed has both changed and missing entries.
    for (qsizetype i = 0; i < clips.size(); i += 4) {
        Clip& edited = clips.edit(i);
        edited.text = edited.text.toString() + QStringLiteral(" kafe");
    }
    clips.takeAt(10);
    model.setSource(clips, files, categories, SearchQuery{});
    settle(model);
    expectIndexOf(model, clips, "feed into a full index");
}

} // namespace
} // namespace quorvel
