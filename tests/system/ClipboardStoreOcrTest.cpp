// A captured screenshot with words in it, recognised by the system's recogniser and found by the search.

#include "store/StorePartsTestSupport.h"

#include "platform/linux/TesseractTextRecognizer.h"
#include "search/SearchIndex.h"
#include "support/RunTask.h"
#include "support/TextImage.h"

#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace quorvel {
namespace {

// None of these words occur in the text or source of the items the test adds, so a hit on one of
// them has to come from the picture.
const QStringList kLines = {QStringLiteral("Harbour logistics invoice"),
                            QStringLiteral("Parcel tracking summary")};

// The document the panel builds for a history item.
SearchDocument documentOf(const Clip& item)
{
    // The search answers with these keys, so the test builds the same "clip:" string when it
    // compares results. A missing title or recognised text goes in as an empty string.
    return SearchDocument{.key = QStringLiteral("clip:") + item.id,
                          .text = item.text,
                          .title = item.title().value_or(QString()),
                          .source = item.source,
                          .ocr = item.indexedText().value_or(QString()),
                          .kind = item.kind(),
                          .created = item.created,
                          .pinned = item.pinned,
                          .categoryID = item.categoryID()};
}

// The search must not start before the replacement has ended, so one task awaits both in turn.
// Documents and query are taken by value, which keeps them in the coroutine's frame across the
// awaits; the index is only pointed to and must outlive the task.
Task<QStringList> indexThenSearch(SearchIndex* index, std::vector<SearchDocument> documents,
                                  SearchQuery query)
{
    auto replace = index->replace(std::move(documents), 1);
    co_await std::move(replace);
    auto search = index->search(std::move(query));
    co_return co_await std::move(search);
}

// The recognised text of the item with this id, as the store publishes it.
std::optional<QString> indexedTextOf(const StoreParts& store, const QString& id)
{
    // The list is read anew on each call, so polling sees a text that arrives later. An item that
    // is not in the list and an item without recognised text both give no value.
    const ClipList& clips = store.library().clips();
    const auto item = std::find_if(clips.cbegin(), clips.cend(), [&](const Clip& c) { return c.id == id; });
    return item == clips.cend() ? std::nullopt : std::optional<QString>(item->indexedText());
}

TEST(ImageRecognition, RecognisedWordsReachTheItemAndTheSearch)
{
    QStandardPaths::setTestModeEnabled(true);
    // Declared before the store, so destroyed after it: the folder goes only once the store
    // working in it has gone.
    QTemporaryDir folder;
    Services services;
    services.textRecognizer = std::make_shared<TesseractTextRecognizer>();
    const auto opened = openStore(folder.path(), VaultCrypto::randomKey(), std::nullopt, nullptr, services);
    StoreParts& store = opened.parts();
    ASSERT_TRUE(
        runUntilDone(store.intake().add(QStringLiteral("Copied image"), textImagePng(kLines),
                                        QStringLiteral("Screenshot"), std::nullopt, false, std::nullopt)));
    ASSERT_TRUE(runUntilDone(store.intake().add(QStringLiteral("Lunch at noon"), std::nullopt,
                                                QStringLiteral("Chat"), std::nullopt, false, std::nullopt)));
    // The newest item stands first, so the picture, added before the lunch text, is at 1. This is
    // a copy that later recognition does not change, hence the lookups by id below.
    const Clip image = store.library().clips().at(1);
    ASSERT_TRUE(image.image().has_value());

    // The capture starts a pass of its own; whichever pass runs, the item gets its text once.
    runUntilDone(store.imageText().run(), std::chrono::seconds(30));
    // When the time runs out the text stays empty, and the word checks below then fail one by one.
    spinUntil([&] { return indexedTextOf(store, image.id).has_value(); }, std::chrono::seconds(30));

    const QString text = indexedTextOf(store, image.id).value_or(QString());
    // Stray marks inside a word are dropped before the comparison: "Har-bour" becomes "harbour".
    const QString words = text.toLower().remove(QRegularExpression(QStringLiteral("[^a-z \n]")));
    for (const char* word : {"harbour", "logistics", "invoice", "parcel", "tracking", "summary"}) {
        EXPECT_TRUE(words.contains(QLatin1String(word))) << word << " missing from: " << text.toStdString();
    }

    std::vector<SearchDocument> documents;
    for (const Clip& item : store.library().clips()) {
        documents.push_back(documentOf(item));
    }
    SearchIndex index;
    const QString key = QStringLiteral("clip:") + image.id;
    EXPECT_EQ(runUntilDone(indexThenSearch(&index, documents, SearchQuery{.text = "logistics"})),
              QStringList{key});
    // Found by the recognised text alone: without it the item does not match.
    EXPECT_TRUE(runUntilDone(
                    indexThenSearch(&index, documents, SearchQuery{.text = "logistics", .includeOCR = false}))
                    .isEmpty());
}

} // namespace
} // namespace quorvel
