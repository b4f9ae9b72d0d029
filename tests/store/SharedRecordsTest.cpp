#include "StoreTestSupport.h"

#include <QSet>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Every published row is the library's own record object, never a copy of it.
void expectRowsAreTheLibrarysRecords(const ClipboardStore& store)
{
    QSet<const Clip*> held;
    for (const Clip& record : store.snapshot().clips) {
        held.insert(&record);
    }
    for (const ClipList* list : {&store.clips(), &store.categories()}) {
        for (const Clip& row : *list) {
            EXPECT_TRUE(held.contains(&row)) << row.text.toStdString();
        }
    }
}

// After start, a capture and an edit, the published lists hold the records the library holds; an edit
// gives only the edited row a new record, the others keep theirs.
TEST(SharedRecords, PublishedRowsAreTheLibrarysOwnRecordsAfterStartCaptureAndEdit)
{
    QTemporaryDir folder;
    const QString diskKey = VaultCrypto::randomKey();
    {
        const auto opened = openStore(folder.path(), diskKey, std::nullopt);
        ClipboardStore& first = *opened;
        ASSERT_TRUE(runUntilDone(first.edits().createCategory(QStringLiteral("Work"), false)).has_value());
        for (const char* text : {"one", "two", "three"}) {
            ASSERT_TRUE(runUntilDone(first.add(QString::fromLatin1(text), std::nullopt,
                                               QStringLiteral("Tests"), std::nullopt, false, std::nullopt)));
        }
        runUntilDone(first.parts().library().awaitWrites());
    }
    const auto reopened = openStore(folder.path(), diskKey, std::nullopt);
    ClipboardStore& store = *reopened;
    ASSERT_EQ(store.clips().size(), 3);
    ASSERT_EQ(store.categories().size(), 1);
    expectRowsAreTheLibrarysRecords(store);

    ASSERT_TRUE(runUntilDone(store.add(QStringLiteral("four"), std::nullopt, QStringLiteral("Tests"),
                                       std::nullopt, false, std::nullopt)));
    ASSERT_EQ(store.clips().first().text, QStringLiteral("four"));
    expectRowsAreTheLibrarysRecords(store);

    QList<const Clip*> before;
    for (const Clip& row : store.clips()) {
        before.append(&row);
    }
    const Clip pinned = store.clips().at(2);
    ASSERT_TRUE(runUntilDone(store.edits().pin(pinned)));
    expectRowsAreTheLibrarysRecords(store);
    ASSERT_EQ(store.clips().size(), before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const Clip& row = store.clips().at(i);
        EXPECT_EQ(&row == before.at(i), row.id != pinned.id) << row.text.toStdString();
    }
    EXPECT_TRUE(store.clips().at(2).pinned);
}

} // namespace
} // namespace quorvel
