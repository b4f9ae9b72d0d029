/*
 * Writes row orders as strings, one letter per item of a pool, so that a whole list change reads
 * as "abcde" to "ace". entries() turns letters into rows for apply(), order() turns the model's
 * rows back into letters, and the tests compare the two. Signals and persistent indexes show how
 * the change was made, which the final order alone could not.
 */
#include "TrayTestSupport.h"

#include "tray/TrayRowModel.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

QList<TrayHistoryEntry> entries(const QList<Clip>& pool, const QString& order)
{
    QList<TrayHistoryEntry> rows;
    for (const QChar letter : order) {
        rows.append(makeSharedClip(pool.at(letter.unicode() - 'a')));
    }
    return rows;
}

// A row whose id is not in the pool adds no letter, so it shows as a string that is too short.
QString order(const TrayRowModel& model, const QList<Clip>& pool)
{
    QString letters;
    for (int row = 0; row < model.rowCount(); ++row) {
        for (qsizetype i = 0; i < pool.size(); ++i) {
            if (pool.at(i).id == model.entry(row).itemId()) {
                letters.append(QChar(char16_t(u'a' + i)));
            }
        }
    }
    return letters;
}

TEST(TrayRowModelTest, NewListsArriveAsRowChangesThatKeepUntouchedRows)
{
    const QList<Clip> pool = numberedItems(8);
    struct Case {
        QString before;
        QString after;
    };
    // The last case does everything at once: c and e go, g and h come, and f and a move.
    const QList<Case> cases{
        {"", "abc"},        {"abc", "abc"},    {"abcde", "ace"}, {"ace", "abcde"},
        {"abcde", "edcba"}, {"abcd", "xabcd"}, {"abcd", ""},     {"abcdef", "fbgdah"},
    };
    for (const Case& c : cases) {
        TrayRowModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.apply(entries(pool, c.before));
        QString after = c.after;
        // x would be index 23 in a pool of 8; g, index 6, is the new item in its place.
        after.replace(QLatin1Char('x'), QLatin1Char('g'));
        // Every row that stays keeps its persistent index.
        QList<QPair<QPersistentModelIndex, QString>> kept;
        for (int row = 0; row < model.rowCount(); ++row) {
            kept.append({QPersistentModelIndex(model.index(row)), model.entry(row).itemId()});
        }
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.apply(entries(pool, after));
        EXPECT_EQ(order(model, pool), after) << c.before.toStdString() << " -> " << after.toStdString();
        EXPECT_EQ(resets.count(), 0);
        for (const auto& [index, id] : kept) {
            // An index must go invalid exactly when its item has left; in "abcde" to "ace" those
            // of b and d do.
            EXPECT_EQ(index.isValid(), model.rowOf(id) >= 0);
            if (index.isValid()) {
                EXPECT_EQ(model.entry(index.row()).itemId(), id);
            }
        }
    }
}

TEST(TrayRowModelTest, AnEditedItemChangesItsRowInPlace)
{
    QList<Clip> pool = numberedItems(3);
    TrayRowModel model;
    model.apply(entries(pool, "abc"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // entries() makes new shared records for all three items, so the single dataChanged shows that
    // the model compares content, not addresses.
    pool[1].pinned = true;
    model.apply(entries(pool, "abc"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_TRUE(model.entry(1).clip().pinned);
}

} // namespace
} // namespace quorvel
