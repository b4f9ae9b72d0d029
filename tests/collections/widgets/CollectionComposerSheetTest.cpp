/*
 * Drives the share sheet through its own widgets and checks what they show against the composer
 * behind it. The fixture opens the sheet over a planted library and a fake transfer service, and
 * waits for the history and the file listing before a test touches a row. One test follows a
 * selection to a published link and back through revoking; the other deletes items under an open
 * sheet and then closes it. Items must be planted before the sheet is shown, since the first wait
 * needs a non-empty list.
 */
#include "collections/CollectionComposerSheet.h"
#include "ComposerTestSupport.h"
#include "collections/CollectionEntryModel.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>

namespace quorvel {
namespace {

class CollectionComposerSheetTest : public ComposerTest {
protected:
    void TearDown() override
    {
        sheet.reset(); // before the store and the account it points at
        ComposerTest::TearDown();
    }

    CollectionComposerSheet& showSheet()
    {
        sheet = std::make_unique<CollectionComposerSheet>(composerEnvironment());
        sheet->show();
        // An empty library would keep this wait running up to the limit, because it asks for at
        // least one entry.
        spinUntil([this] { return sheet->composer().hasClient() && !sheet->composer().entries().isEmpty(); },
                  limit);
        // The listing follows the history.
        spinUntil([this] { return transfers.callCount(listingPath) > 0; }, limit);
        // The wait above ends on the call count, which says nothing about the reply, so events
        // already queued get one pass before the test reads the widgets.
        QCoreApplication::processEvents();
        return *sheet;
    }

    // Ticks through the model with the check-state role, the way an item view's delegate does for
    // a click on the box, so no mouse position is needed.
    void tick(CollectionComposerSheet& shown, int row)
    {
        QAbstractItemModel* model = shown.entryList()->model();
        model->setData(model->index(row, 0), Qt::Checked, Qt::CheckStateRole);
    }

    std::unique_ptr<CollectionComposerSheet> sheet;
};

TEST_F(CollectionComposerSheetTest, TheSheetDrawsTheSelectionThenTheLinkAndBackAfterRevoking)
{
    const QList<Clip> items = numberedItems(3);
    plant(items);
    CollectionComposerSheet& shown = showSheet();
    QAbstractItemModel* model = shown.entryList()->model();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(0, 0).data().toString(), items.at(0).text);
    EXPECT_EQ(model->index(0, 0).data(CollectionEntryModel::KindRole).toString(), QStringLiteral("Text"));
    EXPECT_EQ(shown.titleField()->text(), QStringLiteral("Shared collection"));
    EXPECT_FALSE(shown.createButton()->isEnabled());
    EXPECT_EQ(shown.createButton()->text(), QStringLiteral("Create encrypted link"));

    tick(shown, 1);
    EXPECT_EQ(model->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_TRUE(shown.createButton()->isEnabled());
    shown.titleField()->setText(QStringLiteral("Typed"));
    // QLineEdit emits textEdited for typing but not for setText(), so the signal is sent by hand
    // to reach the composer.
    emit shown.titleField()->textEdited(QStringLiteral("Typed"));
    EXPECT_EQ(shown.composer().title(), QStringLiteral("Typed"));

    shown.createButton()->click();
    // The click returns before the task has finished, so the busy state can be read here, ahead of
    // the wait.
    EXPECT_EQ(shown.createButton()->text(), QStringLiteral("Creating…"));
    EXPECT_FALSE(shown.createButton()->isEnabled());
    runUntilDone(shown.composer().work()->wait(), limit);
    ASSERT_TRUE(shown.composer().link());
    EXPECT_TRUE(shown.copyButton()->isVisible());
    EXPECT_EQ(shown.linkField()->text(), shown.composer().link()->url.toString());
    EXPECT_TRUE(shown.linkExpiry()->text().startsWith(QStringLiteral("Expires ")));
    EXPECT_EQ(shown.messageLabel()->text(),
              QStringLiteral("Only the selected items are shared. Keep this link private."));

    shown.copyButton()->click();
    EXPECT_EQ(pasteboard.text(), shown.composer().link()->url.toString());

    shown.revokeButton()->click();
    runUntilDone(shown.composer().work()->wait(), limit);
    EXPECT_FALSE(shown.composer().link());
    EXPECT_TRUE(shown.entryList()->isVisible());
    // Revoking brings back the list with the earlier tick still set, so the same selection can be
    // published again.
    EXPECT_EQ(model->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
}

TEST_F(CollectionComposerSheetTest, RowsFollowTheLibraryOneByOneAndDoneClosesAndForgets)
{
    const QList<Clip> items = numberedItems(4);
    plant(items);
    CollectionComposerSheet& shown = showSheet();
    QAbstractItemModel* model = shown.entryList()->model();
    // Two deletions must arrive as two row removals and no reset; a reset would make the view drop
    // its scroll position and current row.
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    // Row 0 is ticked and deleted below, while item 2 goes unticked. Items 1 and 3 remain, which
    // puts item 1 at row 0.
    tick(shown, 0);
    ASSERT_TRUE(runUntilDone(library->store.parts().edits().remove(items.at(2))));
    ASSERT_TRUE(runUntilDone(library->store.parts().edits().remove(items.at(0))));
    EXPECT_EQ(removed.count(), 2);
    EXPECT_EQ(reset.count(), 0);
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, 0).data().toString(), items.at(1).text);
    EXPECT_EQ(shown.messageLabel()->text(),
              QStringLiteral("Selection updated: protected or deleted history items were removed."));

    QSignalSpy finished(&shown, &QDialog::finished);
    shown.reject(); // Escape, as "Done"
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(shown.isVisible());
    // Closing hides the sheet without destroying it, so its composer and model can still be asked
    // whether they were emptied.
    EXPECT_TRUE(shown.composer().entries().isEmpty());
    EXPECT_EQ(model->rowCount(), 0);
}

} // namespace
} // namespace quorvel
