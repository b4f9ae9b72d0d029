// The Files window's rows follow each new listing by transfer id, with row-level changes only.

#include "files/FileTransferListModel.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Without a name the id supplies one, so "a" becomes "a.txt". Two listings built from the same ids
// therefore hold equal names, and a row counts as changed only where a test renames it.
TransferItem transfer(const QString& id, const QString& name = {})
{
    TransferItem item;
    item.record.id = id;
    item.name = name.isEmpty() ? id + QStringLiteral(".txt") : name;
    return item;
}

QList<TransferItem> transfers(const QStringList& ids)
{
    QList<TransferItem> items;
    for (const QString& id : ids) {
        items.append(transfer(id));
    }
    return items;
}

QStringList idsOf(const FileTransferListModel& model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row) {
        ids.append(model.item(row).id());
    }
    return ids;
}

TEST(FileTransferListModelTest, ANewListingChangesOnlyTheRowsOfTransfersThatChanged)
{
    struct Case {
        const char* what;
        QList<TransferItem> next;
        int inserted, removed, moved, changed;
        QList<int> changedRows; // the rows whose dataChanged was emitted (one row each)
    };
    // Only the name of "b" differs and its id stays, so the model has to report a change of row 1,
    // not a removal and an insertion.
    QList<TransferItem> renamed = transfers({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    renamed[1].name = QStringLiteral("b, renamed.txt");
    // The counts are measured from the rows a, b, c. Going to c, a, b takes one move of "c", and
    // going to x, y takes three removals and two insertions.
    const QList<Case> cases{
        {"the same listing", transfers({"a", "b", "c"}), 0, 0, 0, 0, {}},
        {"one transfer changed", renamed, 0, 0, 0, 1, {1}},
        {"one gone", transfers({"a", "c"}), 0, 1, 0, 0, {}},
        {"one new at the top", transfers({"d", "a", "b", "c"}), 1, 0, 0, 0, {}},
        {"one moved", transfers({"c", "a", "b"}), 0, 0, 1, 0, {}},
        {"a repeated id shown once", transfers({"a", "b", "b", "c"}), 0, 0, 0, 0, {}},
        {"all replaced", transfers({"x", "y"}), 2, 3, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileTransferListModel model;
        // The first listing is set before the spies exist, so its own insertions are not counted.
        model.setItems(transfers({"a", "b", "c"}));
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        model.setItems(c.next);

        // Each id is expected once, at its first place: a, b, b, c gives the rows a, b, c.
        QStringList expected;
        for (const TransferItem& item : c.next) {
            if (!expected.contains(item.id())) {
                expected.append(item.id());
            }
        }
        EXPECT_EQ(idsOf(model), expected);
        EXPECT_EQ(inserted.count(), c.inserted);
        EXPECT_EQ(removed.count(), c.removed);
        EXPECT_EQ(moved.count(), c.moved);
        EXPECT_EQ(reset.count(), 0);
        // Stops this case on a wrong count, since the loop below uses the same index for
        // changedRows and would run past its end.
        ASSERT_EQ(changed.count(), c.changed);
        for (int i = 0; i < changed.count(); ++i) {
            // Arguments 0 and 1 of dataChanged are the first and last index of the range, so equal
            // rows mean that exactly one row was reported.
            EXPECT_EQ(changed.at(i).at(0).toModelIndex().row(), c.changedRows.at(i));
            EXPECT_EQ(changed.at(i).at(1).toModelIndex().row(), c.changedRows.at(i));
        }
        for (int row = 0; row < model.rowCount(); ++row) {
            EXPECT_EQ(model.data(model.index(row), Qt::DisplayRole).toString(), model.item(row).name);
            // Lines computed afresh from the item must match those the model gives, which would
            // expose text left over from before the change.
            EXPECT_EQ(model.lines(row), FileTransferListModel::linesOf(model.item(row)));
        }
    }
}

} // namespace
} // namespace quorvel
