/*
 * Drives SearchIndex through its coroutines, with runUntilDone waiting for each task to finish. A
 * test replaces the index's documents under a revision number, then searches or reads the count of
 * prepared documents, which shows whether a replacement did any work.
 */
#include "search/SearchIndex.h"

#include "runtime/Cancellation.h"
#include "runtime/Spawn.h"
#include "support/RunTask.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

std::vector<SearchDocument> library(int count)
{
    std::vector<SearchDocument> documents;
    for (int i = 0; i < count; ++i) {
        documents.push_back(SearchDocument{.key = QStringLiteral("clip:%1").arg(i, 6, 10, QChar(u'0')),
                                           .text = QStringLiteral("entry number %1 with some words").arg(i),
                                           .created = static_cast<double>(i)});
    }
    return documents;
}

// Documents and query are taken by value so that they live in the coroutine's frame across its
// suspensions; the index is only pointed to and must outlive the task.
Task<QStringList> replaceThenSearch(SearchIndex* index, std::vector<SearchDocument> documents,
                                    uint64_t revision, SearchQuery query)
{
    co_await index->replace(std::move(documents), revision);
    co_return co_await index->search(std::move(query), 0);
}

TEST(SearchIndexTest, ReplaceThenSearchOnItsOwnExecutor)
{
    SearchIndex index;
    const QStringList keys =
        runUntilDone(replaceThenSearch(&index, library(3), 1, SearchQuery{.text = "NUMBER 1"}));
    EXPECT_EQ(keys, QStringList{"clip:000001"});
    EXPECT_EQ(runUntilDone(index.preparations()), 3);
    // Same revision: nothing is prepared, whatever the list.
    runUntilDone(replaceThenSearch(&index, library(5), 1, SearchQuery{}));
    EXPECT_EQ(runUntilDone(index.preparations()), 3);
    runUntilDone(index.setPreparations(0));
    EXPECT_EQ(runUntilDone(index.preparations()), 0);
}

Task<void> replaceAndRecord(SearchIndex* index, std::vector<SearchDocument> documents, bool* cancelled)
{
    try {
        co_await index->replace(std::move(documents), 7);
    } catch (const CancellationError&) {
        *cancelled = true;
    }
}

TEST(SearchIndexTest, CancelledReplacementKeepsTheOldRevisionAndTheWindowNeverWaits)
{
    SearchIndex index;
    bool cancelled = false;
    TaskHandle handle = spawn(replaceAndRecord(&index, library(20000), &cancelled));
    handle.cancel();
    // Waiting for the task to end makes sure the flag is written before it is read.
    runUntilDone(handle.wait());
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(runUntilDone(index.preparations()), 0);

    // A long replacement runs off the main thread: the event loop keeps turning meanwhile.
    bool timerFired = false;
    // Starts as true so that a timer that never fires fails the check too.
    bool replacedWhenTimerFired = true;
    bool replaced = false;
    QTimer::singleShot(0, [&] {
        timerFired = true;
        replacedWhenTimerFired = replaced;
    });
    // Captures nothing: the pointers are parameters, which the coroutine's frame keeps.
    auto body = [](SearchIndex* target, bool* done) -> Task<void> {
        co_await target->replace(library(20000), 7);
        *done = true;
    };
    runUntilDone(body(&index, &replaced));
    EXPECT_TRUE(timerFired);
    EXPECT_FALSE(replacedWhenTimerFired);
    // The cancelled attempt used revision 7 as well. Had it recorded that number, this replacement
    // would have been skipped and the count would still be 0.
    EXPECT_EQ(runUntilDone(index.preparations()), 20000);
    EXPECT_EQ(runUntilDone(index.search(SearchQuery{.text = "number 19999"}, 0)), QStringList{"clip:019999"});
}

} // namespace
} // namespace quorvel
