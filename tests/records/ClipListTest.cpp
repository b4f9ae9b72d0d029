#include "records/ClipList.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

ClipList numbered(int count)
{
    ClipList list;
    for (int i = 0; i < count; ++i) {
        list.append(Clip::make(QStringLiteral("item %1").arg(i), QStringLiteral("Tests")));
    }
    return list;
}

// A copy of a list holds the very same records; an edit through one list copies the record it changes
// first, so the other list still shows the record as it was, and the records not edited stay shared.
TEST(ClipList, AnEditDoesNotChangeAnotherListSharingTheRecord)
{
    ClipList library = numbered(3);
    const ClipList published = library;
    for (qsizetype i = 0; i < library.size(); ++i) {
        EXPECT_EQ(&library.at(i), &published.at(i));
    }

    library.edit(1).text = QStringLiteral("edited");
    EXPECT_EQ(library.at(1).text, QStringLiteral("edited"));
    EXPECT_EQ(published.at(1).text, QStringLiteral("item 1"));
    EXPECT_NE(&library.at(1), &published.at(1));
    EXPECT_EQ(&library.at(0), &published.at(0));
    EXPECT_EQ(&library.at(2), &published.at(2));

    // A record only this list holds is changed where it is.
    const Clip* own = &library.at(1);
    library.edit(1).pinned = true;
    EXPECT_EQ(&library.at(1), own);
    EXPECT_TRUE(library.at(1).pinned);
    EXPECT_FALSE(published.at(1).pinned);
}

// A record shared by hand (its pointer put into another list) is protected the same way.
TEST(ClipList, AnEditOfARecordSharedIntoAnotherListLeavesThatListAlone)
{
    ClipList rows = numbered(2);
    ClipList other;
    other.append(rows.shared(0));
    rows.edit(0).title() = QStringLiteral("renamed");
    EXPECT_FALSE(other.at(0).title().has_value());
    EXPECT_EQ(rows.at(0).title(), QStringLiteral("renamed"));
}

// The count of owners that edit() reads: copies count, moves hand the record over, and the record stays
// alive while any owner holds it.
TEST(ClipList, ARecordCountsItsOwnersThroughCopiesMovesAndResets)
{
    ClipList rows = numbered(1);
    SharedClip kept = rows.shared(0);
    EXPECT_EQ(kept.use_count(), 2);
    SharedClip moved = std::move(kept);
    EXPECT_FALSE(kept);
    EXPECT_EQ(moved.use_count(), 2);
    const SharedClip& self = moved;
    moved = self; // assigning a record to its own owner keeps it
    EXPECT_EQ(moved.use_count(), 2);

    // Held outside any list, the record is still copied before an edit; afterwards the list owns the copy.
    rows.edit(0).text = QStringLiteral("edited");
    EXPECT_EQ(moved->text, QStringLiteral("item 0"));
    EXPECT_EQ(moved.use_count(), 1);
    EXPECT_EQ(rows.shared(0).use_count(), 1);

    const SharedClip again = rows.shared(0);
    rows.clear();
    EXPECT_EQ(again.use_count(), 1);
    EXPECT_EQ(again->text, QStringLiteral("edited"));
    moved.reset();
    EXPECT_EQ(moved, nullptr);
    EXPECT_EQ(moved.use_count(), 0);
}

} // namespace
} // namespace quorvel
