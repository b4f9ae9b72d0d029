/*
 * Drives the transfers view and its window against the fake service and checks what a user would
 * see: row texts and buttons, status messages, focus, scrolling, dialogs and window sizes. A test
 * configures a model as one device, puts a view on it, and acts either on the model, as the
 * service side of a change, or on the view, as the user would. Actions finish on the event loop,
 * so results are read after the model is idle, while checks placed right after a call look at the
 * busy state. Views hold on to their model and to the fixture's pasteboard, so they have to go
 * first. Where two devices are needed, both models sign in with the same account and meet through
 * the service.
 */
#include "files/FileTransfersView.h"
#include "files/FileTransfersWindow.h"
#include "files/FilesTestSupport.h"
#include "platform/ForwardingFileChooser.h"
#include "support/SmallTestScreen.h"
#include "widgets/TransferDevicePicker.h"
#include "widgets/WindowFit.h"

#include "platform/MemoryPasteboard.h"
#include "store/ClipCopier.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

namespace quorvel {
namespace {

class FileTransfersViewTest : public FilesTest {
protected:
    // The fixture owns the view, so the returned reference holds until `views` is cleared, in
    // TearDown or by the test itself. The device passed here should be the one the model was
    // configured as; the defaults match those of configuredModel().
    FileTransfersView& makeView(FileTransfersModel& model,
                                const QString& deviceID = QStringLiteral("device-a"),
                                const QString& deviceName = QStringLiteral("Desk"))
    {
        FileTransfersViewServices services;
        services.pasteboard = &pasteboard;
        services.copier = &copier;
        // Records the path and returns a real window, because closing it is how a test ends the
        // preview. The window deletes itself on close, hence the QPointer in `lastPreview`, which
        // then turns null instead of dangling.
        services.openPreview = [this](const QString& path) {
            previews.append(path);
            auto* window = new QWidget;
            window->setAttribute(Qt::WA_DeleteOnClose);
            window->show();
            lastPreview = window;
            return window;
        };
        views.push_back(
            std::make_unique<FileTransfersView>(model, library(deviceID, deviceName), services, nullptr));
        return *views.back();
    }

    void TearDown() override
    {
        // The base class destroys the models next, and the views were built on references to them.
        views.clear();
        FilesTest::TearDown();
    }

    static QList<QUrl> localFiles(const QStringList& paths)
    {
        QList<QUrl> urls;
        for (const QString& path : paths) {
            urls.append(QUrl::fromLocalFile(path));
        }
        return urls;
    }

    MemoryPasteboard pasteboard;
    // Closed until a test opens it, which stands for the copier's delay running out. It is
    // declared before `copier`, whose initializer copies the pointer; assigning a new gate here
    // later would not reach the copier.
    std::shared_ptr<Gate> clearGate = std::make_shared<Gate>();
    // The first callback ignores the duration it is given and waits at the gate, so the 60 seconds
    // returned by the second cost no test time.
    ClipCopier copier{pasteboard, [gate = clearGate](std::chrono::milliseconds) { return passGate(gate); },
                      [] { return std::chrono::milliseconds(60'000); }};
    QStringList previews;
    QPointer<QWidget> lastPreview;
    std::vector<std::unique_ptr<FileTransfersView>> views;
};

TEST_F(FileTransfersViewTest, RowsShowEachTransfersStateAndButtons)
{
    FileTransfersModel& desk = configuredModel();
    FileTransfersView& view = makeView(desk);
    const TransferItem plain = uploaded(desk, QStringLiteral("plain.txt"));
    const TransferItem shared = uploaded(desk, QStringLiteral("shared.txt"));
    // Shared after both uploads, so one row keeps the buttons of an unshared transfer and the
    // other gets those of a shared one.
    desk.share(shared);
    waitIdle(desk);
    EXPECT_TRUE(view.linkBoxShown());

    // The laptop has to be configured before the desk asks for destinations, or the list would
    // have nothing to send to.
    FileTransfersModel& laptop = configuredModel(QStringLiteral("device-b"), QStringLiteral("Laptop"));
    const QList<TransferDevice> devices = runUntilDone(desk.destinations(), limit);
    ASSERT_EQ(devices.size(), 1);
    desk.send(plain, devices.first());
    waitIdle(desk);

    struct Expected {
        QString name;
        QStringList buttons;
    };
    const QStringList common{QStringLiteral("Send to device…"), QStringLiteral("Preview"),
                             QStringLiteral("Index contents")};
    // The label comes from the item itself and serves both rows, as neither sharing nor sending is
    // expected to change it.
    const QString keep = plain.retentionAction();
    // An unshared row has 1 + 3 + 3 = 7 buttons. Sharing swaps "Share link" for "Replace link" and
    // "Revoke link", which makes 8. The order counts, since whole lists are compared.
    const QList<Expected> expected{
        {QStringLiteral("plain.txt"),
         QStringList{QStringLiteral("Download")} + common +
             QStringList{keep, QStringLiteral("Share link"), QStringLiteral("Delete")}},
        {QStringLiteral("shared.txt"),
         QStringList{QStringLiteral("Download")} + common +
             QStringList{keep, QStringLiteral("Replace link"), QStringLiteral("Revoke link"),
                         QStringLiteral("Delete")}},
    };
    const QList<FileTransferRow*> rows = view.rows();
    ASSERT_EQ(rows.size(), desk.items().size());
    for (FileTransferRow* row : rows) {
        // Rows are matched by their first line, the file name, so the test does not depend on the
        // order in which the list shows them.
        const auto match = std::find_if(expected.begin(), expected.end(),
                                        [row](const Expected& e) { return row->lines().first() == e.name; });
        ASSERT_NE(match, expected.end()) << row->lines().first().toStdString();
        EXPECT_EQ(row->buttonLabels(), match->buttons);
        EXPECT_TRUE(row->isEnabled());
    }
    const auto sentRow = std::find_if(
        rows.begin(), rows.end(), [](FileTransferRow* row) { return row->lines().first() == "plain.txt"; });
    EXPECT_TRUE((*sentRow)->lines().at(2).contains(QStringLiteral("Laptop")))
        << (*sentRow)->lines().at(2).toStdString();

    // While an action runs the rows are disabled; during a refresh they stay usable (an action follows it).
    struct Phase {
        std::function<void()> start;
        bool rowsEnabled;
    };
    // Both actions leave the model busy as soon as they are called, before the event loop runs, so
    // the rows can be checked at once. Waiting at the end of the pass keeps the second action from
    // meeting the first.
    for (const Phase& phase :
         {Phase{[&] { desk.refresh(); }, true}, Phase{[&] { desk.index(plain); }, false}}) {
        phase.start();
        ASSERT_TRUE(desk.busy());
        for (FileTransferRow* row : view.rows()) {
            EXPECT_EQ(row->isEnabled(), phase.rowsEnabled);
        }
        waitIdle(desk);
    }
    // The other device's inbox offers "Receive file".

    FileTransfersView& inbox = makeView(laptop, QStringLiteral("device-b"));
    // The laptop was configured before the desk sent the file, so it has to ask the service again
    // to learn of it.
    laptop.refresh();
    waitIdle(laptop);
    // The label names what the toggle would switch to: "Inbox (1)" while the full list is shown,
    // "All files" once the inbox is.
    EXPECT_EQ(inbox.filterLabel(), QStringLiteral("Inbox (1)"));
    inbox.toggleInbox();
    EXPECT_EQ(inbox.filterLabel(), QStringLiteral("All files"));
    ASSERT_EQ(inbox.rows().size(), 1);
    EXPECT_EQ(inbox.rows().first()->buttonLabels().first(), QStringLiteral("Receive file"));
}

TEST_F(FileTransfersViewTest, PastedAndDroppedFilesStartUploads)
{
    FileTransfersModel& model = configuredModel();
    FileTransfersView& view = makeView(model);
    const QString one = writeFile(QStringLiteral("one.txt"), QByteArrayLiteral("1"));
    const QString two = writeFile(QStringLiteral("two.txt"), QByteArrayLiteral("2"));
    // Entries of a text/uri-list are separated by CRLF, so this is a clipboard holding two files.
    const QByteArray uriList =
        (QUrl::fromLocalFile(one).toEncoded() + "\r\n" + QUrl::fromLocalFile(two).toEncoded());

    struct Case {
        QByteArray uris;
        QString message;
    };
    for (const Case& c :
         {Case{{}, QStringLiteral("Copy a file in your file manager first, then paste it here.")},
          Case{uriList, QStringLiteral("Copy one file at a time to upload it.")}}) {
        // Empty `uris` stands for a clipboard with text and no file, which must be refused with a
        // different message than two files.
        if (c.uris.isEmpty()) {
            pasteboard.copyTextFromOtherClient(QStringLiteral("just text"));
        } else {
            pasteboard.copyFromOtherClient({{QStringLiteral("text/uri-list"), c.uris}});
        }
        // A refused paste shows its reason in the status straight away and starts nothing, so
        // there is no wait before the checks.
        view.pasteCopiedFile();
        EXPECT_EQ(view.status(), c.message);
        EXPECT_FALSE(model.busy());
    }
    pasteboard.copyFromOtherClient({{QStringLiteral("text/uri-list"), QUrl::fromLocalFile(one).toEncoded()}});
    view.pasteCopiedFile();
    waitIdle(model);
    ASSERT_EQ(model.items().size(), 1);
    EXPECT_EQ(model.items().first().name, QStringLiteral("one.txt"));

    // A drop takes only its first file, none while an action runs, and one during a refresh follows it.
    model.index(model.items().first());
    // Indexing is still running here, so the drop is turned away; had it been queued, the count at
    // the end would be higher.
    EXPECT_FALSE(view.drop(localFiles({two})));
    waitIdle(model);
    model.refresh();
    EXPECT_TRUE(view.drop(localFiles({two, one})));
    waitIdle(model);
    // one.txt from the paste plus two.txt from the accepted drop. Taking both dropped files would
    // have given 3.
    EXPECT_EQ(model.items().size(), 2);
    EXPECT_EQ(view.status(),
              QStringLiteral("Uploaded. Download on another device or create a sharing link."));
}

TEST_F(FileTransfersViewTest, CopyLinkConcealsTheLinkAndAPreviewClosedRemovesItsCopy)
{
    FileTransfersModel& model = configuredModel();
    FileTransfersView& view = makeView(model);
    const TransferItem item = uploaded(model);
    model.share(item);
    waitIdle(model);
    // The copy puts the link on the pasteboard at once, with a marker that tells clipboard tools
    // to conceal it.
    view.copyLink();
    EXPECT_EQ(pasteboard.text(), model.sharingURL()->toString(QUrl::FullyEncoded));
    EXPECT_EQ(pasteboard.marker(), PasteboardMarker::Concealed);
    // The link is about to be pasted somewhere: it is not taken off again.
    clearGate->open();
    // Gives a waiting removal the chance to run now that the gate is open; without this the next
    // check would pass even if one were pending.
    QCoreApplication::processEvents();
    EXPECT_EQ(pasteboard.text(), model.sharingURL()->toString(QUrl::FullyEncoded));

    // The default name, notes.txt, passes the fixture's previewable check, which accepts .txt
    // files.
    model.preview(item);
    waitIdle(model);
    ASSERT_EQ(previews.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(previews.first()));
    ASSERT_TRUE(lastPreview);
    lastPreview->close(); // deletes itself
    // Closing the window is what ends the preview, and that reaches the model through the event
    // loop. The copy on disk is expected to be gone by the time previewing() turns false.
    spinUntil([&] { return !model.previewing(); });
    EXPECT_FALSE(QFileInfo::exists(previews.first()));
}

TEST_F(FileTransfersViewTest, AReloadKeepsTheCurrentRowTheScrollPositionAndTheFocusAndChangesRowsById)
{
    FileTransfersModel& model = configuredModel();
    FileTransfersView& view = makeView(model);
    QList<TransferItem> uploads;
    for (int i = 0; i < 6; ++i) {
        uploads.append(uploaded(model, QStringLiteral("file-%1.txt").arg(i)));
    }
    // Two rows with different parts: file-0 holds the current row and the focus and must stay as
    // it is, while file-3 is the one that gets changed and then removed.
    const TransferItem notes = uploads.first();
    const TransferItem plans = uploads.at(3);
    // A window too small for every row: the list scrolls.
    view.resize(600, 560);
    view.show();
    QListView& list = *view.list();
    const FileTransferListModel& rows = view.rowModel();
    // The scroll range stays 0 until the list has been laid out, and the position set below would
    // be clamped to it.
    spinUntil([&list] { return list.verticalScrollBar()->maximum() > 0; });
    // Looks the row widget up by transfer id. Returning a QPointer lets later comparisons notice a
    // widget that was deleted and rebuilt for the same transfer: the saved pointer is then null
    // and no longer equals the new one.
    const auto rowOf = [&view](const TransferItem& item) -> QPointer<FileTransferRow> {
        for (FileTransferRow* row : view.rows()) {
            if (row->id() == item.id()) {
                return row;
            }
        }
        return nullptr;
    };
    const QPointer<FileTransferRow> notesRow = rowOf(notes);
    const QPointer<FileTransferRow> plansRow = rowOf(plans);
    ASSERT_TRUE(notesRow && plansRow);
    // The current row is set before the scroll position, because making a row current can itself
    // scroll the list.
    list.setCurrentIndex(rows.index(rows.rowOf(notes.id())));
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum() / 2);
    const int scrolled = list.verticalScrollBar()->value();
    // A position of 0 would prove nothing, since a list that jumped back to the top would look the
    // same.
    ASSERT_GT(scrolled, 0);
    QPushButton* focused = notesRow->button(FileTransferRow::Action::Download);
    focused->setFocus();
    ASSERT_EQ(view.focusWidget(), focused);

    // The spies start after the setup, so the uploads are not counted. Their counts add up over
    // the rest of the test: the single change expected later also shows that the periodic refresh
    // before it emitted none.
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&rows, &QAbstractItemModel::rowsMoved);
    QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);
    // What must hold as long as no row comes or goes: no structural signal, and the same current
    // row, scroll position and row widget. It is not used after the removal below, where a count
    // of 1 is expected.
    const auto untouched = [&] {
        EXPECT_EQ(inserted.count(), 0);
        EXPECT_EQ(removed.count(), 0);
        EXPECT_EQ(moved.count(), 0);
        EXPECT_EQ(reset.count(), 0);
        EXPECT_EQ(list.currentIndex(), rows.index(rows.rowOf(notes.id())));
        EXPECT_EQ(list.verticalScrollBar()->value(), scrolled);
        EXPECT_EQ(rowOf(notes), notesRow);
    };

    // The periodic refresh finds nothing new: no row changes, and the focus stays where it was (the rows
    // stay usable while only a refresh runs).
    model.periodicRefresh();
    waitIdle(model);
    EXPECT_EQ(changed.count(), 0);
    untouched();
    EXPECT_EQ(view.focusWidget(), focused);

    // One transfer changes: that row alone changes, in place, in the same row widget. (While an action
    // runs the rows are disabled, so the focus moves on; the user puts it back.)
    model.share(plans);
    waitIdle(model);
    ASSERT_EQ(changed.count(), 1);
    // The signal carries the first and last changed index; both being equal means that a single
    // row was reported.
    const QModelIndex changedRow = changed.first().at(0).toModelIndex();
    EXPECT_EQ(changedRow, changed.first().at(1).toModelIndex());
    EXPECT_EQ(changedRow.row(), rows.rowOf(plans.id()));
    untouched();
    EXPECT_EQ(rowOf(plans), plansRow);
    EXPECT_TRUE(plansRow->buttonLabels().contains(QStringLiteral("Revoke link")));
    focused->setFocus();

    // One can no longer be opened: its row goes, the window says so and offers to delete it.
    EXPECT_EQ(view.unreadableNotice(), QString());
    // Raising the size stored on the service by one makes this record one that the next refresh
    // can no longer open.
    transfers.editRow(plans.id(), {{QStringLiteral("size"), plans.record.size + 1}});
    model.refresh();
    waitIdle(model);
    ASSERT_EQ(removed.count(), 1);
    // The second argument is the first removed row. `changedRow` is a plain QModelIndex, so it
    // still gives the row number from before the removal.
    EXPECT_EQ(removed.first().at(1).toInt(), changedRow.row());
    EXPECT_EQ(rows.rowOf(plans.id()), -1);
    EXPECT_EQ(view.rows().size(), 5);
    // Focus was put back just before, and a refresh leaves the rows enabled, so removing another
    // row must not move it.
    EXPECT_EQ(view.focusWidget(), focused);
    EXPECT_EQ(view.unreadableNotice(), QStringLiteral("1 transfer could not be opened. You can delete it."));
    // Deleting clears the notice and must leave the readable rows alone, as the two checks after
    // it confirm.
    model.deleteUnreadable();
    waitIdle(model);
    EXPECT_EQ(view.unreadableNotice(), QString());
    EXPECT_EQ(rowOf(notes), notesRow);
    EXPECT_EQ(list.currentIndex(), rows.index(rows.rowOf(notes.id())));
}

TEST_F(FileTransfersViewTest, TheSendSheetListsTheOtherDevicesAndSendsToTheChosenOne)
{
    FileTransfersModel& desk = configuredModel();
    // Its model is not needed again; configuring it makes the laptop known to the service, so that
    // the sheet has a device to list.
    configuredModel(QStringLiteral("device-b"), QStringLiteral("Laptop"));
    FileTransfersView& view = makeView(desk);
    const TransferItem item = uploaded(desk);
    view.askSend(item);
    // Held weakly because the sheet closes once a device is chosen, and its lifetime is not the
    // test's to manage.
    QPointer<TransferDevicePicker> sheet = view.sendSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(desk.dialogOpen());
    // Checked before the event loop runs: the sheet opens at once and fills in its devices later,
    // which the wait after this covers.
    EXPECT_EQ(sheet->state().message(), TransferDevicePickerState::loadingMessage);
    spinUntil([&] { return sheet->list().count() == 1; }, limit);
    const QList<QLabel*> labels = sheet->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
        return label->text() == TransferDevicePickerState::hint;
    }));
    // An entry's text begins with the device name on a line of its own, followed by the details.
    EXPECT_TRUE(sheet->list().item(0)->text().startsWith(QStringLiteral("Laptop\n")));
    EXPECT_TRUE(sheet->list().item(0)->text().contains(QStringLiteral(" · Last checked in ")));
    // Emitted by hand, in place of the double click or Enter key that would activate the entry.
    emit sheet->list().itemActivated(sheet->list().item(0));
    EXPECT_FALSE(sheet->isVisible()) << "choosing closes the sheet";
    waitIdle(desk);
    EXPECT_EQ(desk.message(), QStringLiteral("Sent to Laptop. Open Quorvel there and choose Receive."));
    // The sheet is hidden at once, but the model may still count the dialog as open until pending
    // events have run.
    spinUntil([&] { return !desk.dialogOpen(); });
}

// The window manager draws the prompt's title beside the window's icon and buttons (about as wide as the
// bar is high each), in a font of its own: the prompt is wide enough for the title in the desktop's
// title-bar font, whatever its size, and its field shows the name it holds whole.
TEST_F(FileTransfersViewTest, TheDeviceNamePromptShowsItsTitleAndTheNameWhole)
{
    FileTransfersModel& model = configuredModel();
    const QFont applicationFont = QApplication::font();
    QFont large = applicationFont;
    large.setPointSizeF(applicationFont.pointSizeF() * 2);
    // Two cases vary the title font and one the name, so a prompt sized for just the title or just
    // the field would fail one of them.
    const struct {
        const char* name;
        QFont titleFont;
        QString deviceName;
    } cases[] = {
        {"the application's font", applicationFont, QStringLiteral("Desk")},
        {"a title font twice as large", large, QStringLiteral("Desk")},
        {"a long name", applicationFont,
         QStringLiteral("The workstation under the stairs in the back office")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a class name sets the font for that class alone; the prompt's own text keeps the
        // application's font.
        QApplication::setFont(c.titleFont, "QTitleBar");
        // The name comes from the library passed to the view, so the case needs a view of its own.
        FileTransfersView& view = makeView(model, QStringLiteral("device-a"), c.deviceName);
        view.askDeviceName();
        auto* prompt = view.findChild<QInputDialog*>();
        ASSERT_NE(prompt, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt));
        // Bold is the wider guess for a title the window manager draws itself.
        QFont bold = c.titleFont;
        bold.setBold(true);
        const int bar = prompt->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, prompt);
        // Four bar heights are set aside for the icon and buttons: with a bar 30 high, a prompt
        // 400 wide leaves 400 − 120 = 280 for the title.
        EXPECT_GE(prompt->width() - 4 * bar,
                  QFontMetrics(bold).horizontalAdvance(QStringLiteral("Name this device")));

        auto* field = prompt->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), c.deviceName);
        // With the cursor at the end, a field too narrow for its text scrolls the beginning out of
        // view, which is what the next check looks for.
        field->end(false);
        const QRect inside = field->contentsRect().marginsRemoved(field->textMargins());
        // Asks which letter lies 3 pixels inside the left edge. Position 0 means the text starts
        // there; a scrolled field would give a higher number.
        EXPECT_EQ(field->cursorPositionAt(QPoint(inside.left() + 3, inside.center().y())), 0)
            << "with the cursor after the last letter, the first is still in view";
        prompt->reject();
        // Destroys the view together with its prompt before the next case changes the font.
        views.clear();
    }
    // The font is set for the whole process, so tests that run later would otherwise inherit the
    // large one.
    QApplication::setFont(applicationFont, "QTitleBar");
}

TEST_F(FileTransfersViewTest, TheWindowIsKeptWhileOpenAndMadeAnewAfterItClosed)
{
    FileTransfersWindow::Services services;
    services.makeChooser = ForwardingFileChooser::to(chooser);
    services.makeClient = clientFactory(QStringLiteral("window"));
    FileTransfersWindow host(*account, owner(), services);
    host.show(library());
    QWidget* first = host.window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Quorvel Files"));
    // 700 × 650 is higher than this executable's 800 × 600 screen: the window takes what the screen holds,
    // its frame included, and keeps the view's least size, which fits.
    ASSERT_TRUE(test::smallTestScreen);
    const QRect area = WindowFit::workArea(*first);
    // The frame is added by the window manager, so it is measured once the window is managed and
    // active.
    first->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(first));
    // geometry() leaves the frame out; adding the decoration gives the area the window really
    // takes up on the screen.
    const QRect frame = first->geometry().marginsAdded(WindowFit::decoration(*first));
    EXPECT_TRUE(area.contains(frame)) << qPrintable(QDebug::toString(frame));
    // 700 fits the width of 800 and is kept, while the height gives way. With a work area 600 high
    // and 30 of frame, 570 would remain, still above the minimum of 540.
    EXPECT_EQ(first->width(), 700);
    EXPECT_EQ(frame.height(), area.height());
    EXPECT_EQ(first->minimumSize(), QSize(600, 540));
    // Lets the first load finish, since its own message would overwrite the marker set next.
    waitIdle(*host.model());
    // A text that the window would not produce by itself, used to tell whether show() kept the
    // model's state or started over.
    host.model()->setMessage(QStringLiteral("kept"));
    host.show(library());
    EXPECT_EQ(host.window(), first);
    EXPECT_EQ(host.model()->message(), QStringLiteral("kept"));

    first->close();
    // The host still has a model after the close, but one that is no longer configured until
    // show() is called again.
    EXPECT_FALSE(host.model()->configured());
    host.show(library());
    // Read before the new load has finished: the old message must be gone from the start, not
    // merely replaced by the result.
    EXPECT_NE(host.model()->message(), QStringLiteral("kept"));
    EXPECT_TRUE(host.window()->isVisible());
    waitIdle(*host.model());
    // The account has no transfers in this test, so the finished load ends with the hint for an
    // empty list.
    EXPECT_EQ(host.model()->message(),
              QStringLiteral("No files yet. Upload one to send it to another device."));
}

} // namespace
} // namespace quorvel
