/*
 * Runs the whole tray panel over a real store and checks what the user would see: menus, key
 * handling, header layout, sheets, alerts and previews. The fixture's open() plants the records,
 * builds view and panel, and waits for the first search; tests then act through widgets or the
 * view and read the outcome from widget state, the library or the log of actions. Work that goes
 * through the event loop needs settle() or a turn of the loop before it is checked. The layout
 * tests compare rectangles in one coordinate system, either the panel's or the screen's. A few
 * tests use the card delegate, the icon cache or the preview without a panel.
 */
#include "../RecordingFileCards.h"
#include "../TrayTestSupport.h"
#include "store/IntakePartsTestSupport.h"
#include "store/StatusWords.h"

#include "platform/UnicodeText.h"
#include "records/AppPreferences.h"
#include "tray/CategorySheet.h"
#include "tray/CredentialScanSheet.h"
#include "tray/ExpandedClipPreview.h"
#include "tray/SourceIconCache.h"
#include "tray/TrayCardDelegate.h"
#include "tray/TrayCardStrip.h"
#include "tray/TrayHeader.h"
#include "tray/TrayRowModel.h"
#include "tray/TrayWidget.h"
#include "widgets/SearchFilters.h"
#include "widgets/SheetFrame.h"
#include "widgets/SheetPlacement.h"
#include "widgets/VaultLockedView.h"
#include "widgets/WindowFit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <functional>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The entries of a menu in order, with a dash for each separator, so that a test can compare a
// whole menu in one step. The texts are raw: an ampersand shown to the user is still doubled here.
// The menu must not be null.
QStringList titles(const QMenu* menu)
{
    QStringList list;
    for (const QAction* action : menu->actions()) {
        list.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    return list;
}

// The menu behind the entry with this title, or null when there is no such entry or it opens
// nothing. The title has to match the raw text.
const QMenu* submenu(const QMenu* menu, const QString& title)
{
    for (const QAction* action : menu->actions()) {
        if (action->text() == title) {
            return action->menu();
        }
    }
    return nullptr;
}

class TrayWidgetTest : public ::testing::Test {
protected:
    void SetUp() override { QStandardPaths::setTestModeEnabled(true); }

    // With `cards`, the panel shows file cards too; their refresh loop waits at its first pause.
    TrayWidget& open(const QList<Clip>& records, bool paired = true, TrayFileCards* cards = nullptr)
    {
        // A test may open several panels in turn. The old panel and view go before the store they
        // were built on is replaced, and a reference returned by an earlier call is dead from here
        // on.
        widget.reset();
        view.reset();
        vault = std::make_unique<VaultStore>(paired);
        plantAndReopen(*vault, records);
        view = std::make_unique<TrayView>(vault->store.parts(), log.actions(),
                                          TrayEnvironment{.fileCards = cards,
                                                          .searchDelay = noPause,
                                                          .sleep = cards ? refreshPause.function() : noPause,
                                                          .preferences = preferences});
        widget = std::make_unique<TrayWidget>(*view);
        widget->resize(1100, 330);
        widget->show();
        settle();
        return *widget;
    }

    void settle()
    {
        // A search or a refresh of the sources may still be on its way after a change. Once both
        // are done, one more turn of the event loop delivers what they posted.
        spinUntil(
            [&] { return !view->browser().sourceRefreshPending() && !view->browser().searchModel().busy(); });
        QCoreApplication::processEvents();
    }

    // A layout nested in another asks it again on the next turn.
    static void relayout()
    {
        // Only layout requests are delivered, so the geometry settles without letting timers or
        // searches go on.
        for (int turn = 0; turn < 4; ++turn) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
    }

    // A new menu for the item's card, owned by the caller. Preferences written before the call are
    // reflected in it, so a test asks again after changing one. A pointer into the menu is good
    // only while the returned object lives.
    std::unique_ptr<QMenu> menuOf(const Clip& clip)
    {
        const int row = widget->strip()->rows().rowOf(clip.id);
        EXPECT_GE(row, 0);
        return std::unique_ptr<QMenu>(widget->strip()->cardMenu(row));
    }

    // Shared by every view a test opens, so a preference written once holds for the next panel as
    // well.
    std::shared_ptr<Preferences> preferences = Preferences::inMemory();
    ManualDelay refreshPause;
    RecordingFileCards fileCards;
    ActionLog log;
    // The store, the view and the panel are declared in the order they are built, so they are
    // destroyed in reverse, and before the doubles above them.
    std::unique_ptr<VaultStore> vault;
    std::unique_ptr<TrayView> view;
    std::unique_ptr<TrayWidget> widget;
};

TEST_F(TrayWidgetTest, TheCardMenuOffersWhatTheItemsStateAllows)
{
    Clip text = Clip::make(QStringLiteral("hello"), QStringLiteral("Tests"));
    Clip link = Clip::make(QStringLiteral("https://example.test/?utm_source=x"), QStringLiteral("Tests"));
    link.pinned = true;
    link.created = text.created - 1;
    Clip image = Clip::make(QStringLiteral("Copied image"), QStringLiteral("Tests"));
    // The menu does not need an image that can be decoded, so this text is enough to make the item
    // an image.
    image.image() = QStringLiteral("not base64!");
    image.created = text.created - 2;
    const Clip work = categoryRecord(QStringLiteral("Work & Play"));
    open({text, link, image, work});

    const QStringList plain{"Preview",        "Copy",          "Quick actions",    "Rename…",
                            "Move to Vault…", "Pin to Useful", "Move to category", "—",
                            "Delete"};
    EXPECT_EQ(titles(menuOf(text).get()), plain);
    const auto textMenu = menuOf(text);
    EXPECT_EQ(titles(submenu(textMenu.get(), "Quick actions")),
              (QStringList{"Copy as plain text", "Copy UPPERCASE", "Copy lowercase"}));
    // A single ampersand in a menu text would mark the next letter as its shortcut and not be
    // shown, so the category's own ampersand is doubled.
    EXPECT_EQ(titles(submenu(textMenu.get(), "Move to category")), (QStringList{"Useful", "Work && Play"}));

    preferences->write(AppPreferences::directPasteEnabled, true);
    const auto linkMenu = menuOf(link);
    EXPECT_EQ(titles(linkMenu.get()),
              (QStringList{"Preview", "Paste into previous app", "Copy", "Quick actions", "Rename…",
                           "Move to Vault…", "Unpin", "Move to category", "—", "Delete"}));
    // The link gets "Copy clean link" as its second entry, an entry the plain text does not have.
    // The end of this test relies on that position.
    EXPECT_EQ(titles(submenu(linkMenu.get(), "Quick actions")),
              (QStringList{"Copy as plain text", "Copy clean link", "Copy UPPERCASE", "Copy lowercase"}));
    // The entry stays in an image's menu and opens an empty submenu; if it were left out,
    // submenu() would give null and titles() could not read it.
    EXPECT_TRUE(titles(submenu(menuOf(image).get(), "Quick actions")).isEmpty());

    preferences->write(AppPreferences::quickActions, false);
    EXPECT_TRUE(titles(submenu(menuOf(text).get(), "Quick actions")).isEmpty());

    // Choosing an entry reaches the panel's actions.
    preferences->remove(AppPreferences::directPasteEnabled);
    preferences->remove(AppPreferences::quickActions);
    // With both preferences removed the defaults hold again: quick actions are offered and the
    // paste entry is not. The menu is made after that, so entry 1 of its quick actions is the
    // clean link.
    const auto chosen = menuOf(link);
    submenu(chosen.get(), "Quick actions")->actions()[1]->trigger();
    ASSERT_EQ(log.quickCopied.size(), 1);
    EXPECT_EQ(log.quickCopied[0].second, QStringLiteral("Copy clean link"));
}

TEST_F(TrayWidgetTest, AVaultItemsMenuMovesItOutInsteadOfPinning)
{
    open(numberedItems(1));
    // The Vault is unlocked before its tab is chosen: for a locked one the panel shows the locked
    // view instead of the strip whose menu is read below.
    ASSERT_TRUE(vault->unlock());
    ASSERT_TRUE(
        runUntilDone(vault->store.parts().edits().moveToVault(vault->store.parts().library().clips()[0])));
    view->selectVault();
    settle();
    ASSERT_EQ(view->items().size(), 1);
    // Moving to a category is missing along with pinning, and the entry for moving out stands
    // where "Move to Vault…" stands for other items.
    EXPECT_EQ(
        titles(menuOf(view->items()[0]).get()),
        (QStringList{"Preview", "Copy", "Quick actions", "Rename…", "Move out of Vault", "—", "Delete"}));
}

TEST_F(TrayWidgetTest, TheMainRegionShowsTheEmptyStateThePlaceholderOrTheStrip)
{
    // This reference is good only until the next open(), so the later steps go through the
    // fixture's widget.
    TrayWidget& panel = open({}, false);
    EXPECT_EQ(panel.currentRegion(), panel.emptyState());
    EXPECT_EQ(panel.emptyTitle()->text(), QStringLiteral("Copy something to start your history"));
    // isHidden() tells whether the button itself was hidden, whatever its parents do; isVisible()
    // would also depend on them.
    EXPECT_FALSE(panel.signInButton()->isHidden());

    open({}, true);
    EXPECT_TRUE(widget->signInButton()->isHidden());
    // With the gate shut, choosing the Vault leaves it locked, and the locked view takes the main
    // region.
    vault->gate->opened = false;
    view->selectVault();
    EXPECT_NE(qobject_cast<VaultLockedView*>(widget->currentRegion()), nullptr);

    open(numberedItems(130));
    // The strip is nested inside the current region rather than being the region itself, so it is
    // looked up as a child.
    EXPECT_EQ(widget->currentRegion()->findChild<TrayCardStrip*>(), widget->strip());
    // "Show more" is the strip's last element, after the 120 cards.
    TrayRowModel& rows = widget->strip()->rows();
    // entryCount() leaves out the trailing "Show more" and rowCount() includes it: 130 items give
    // a first page of 120 cards, so 121 rows, with the trailer at index 120.
    EXPECT_EQ(rows.entryCount(), 120);
    ASSERT_EQ(rows.rowCount(), 121);
    ASSERT_TRUE(rows.isTrailer(120));
    EXPECT_EQ(rows.index(120).data().toString(), QStringLiteral("Show more (130 results)"));
    TrayCardStrip* strip = widget->strip();
    // The trailer is scrolled into the viewport first. The rectangle below is relative to the
    // viewport, and a click at a point outside it would miss.
    strip->scrollTo(rows.index(120));
    const QRect more = strip->visualRect(rows.index(120));
    EXPECT_GT(more.left(), strip->visualRect(rows.index(119)).right());
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, more.center());
    settle();
    // The other ten cards have joined the row, and the trailer has gone with them: 130 entries and
    // 130 rows.
    EXPECT_EQ(rows.entryCount(), 130);
    EXPECT_EQ(rows.rowCount(), 130) << "no more to show";
}

TEST_F(TrayWidgetTest, KeysReachThePanelAndTypingOpensTheSearchField)
{
    const QList<Clip> items = numberedItems(3);
    TrayWidget& panel = open(items);
    QTest::keyClick(&panel, Qt::Key_Right);
    // The first card was selected when the panel opened, so one step to the right lands on the
    // second.
    EXPECT_EQ(view->selected(), items[1].id);
    QTest::keyClick(&panel, Qt::Key_Return);
    ASSERT_EQ(log.pasted.size(), 1);
    EXPECT_EQ(log.pasted[0].id, items[1].id);

    QTest::keyClick(&panel, Qt::Key_2);
    QLineEdit* field = panel.header()->searchField();
    // The key that opens the field is not lost: it becomes the first character of the search.
    EXPECT_FALSE(field->isHidden());
    EXPECT_EQ(field->text(), QStringLiteral("2"));
    settle();
    EXPECT_EQ(view->historyRows().size(), 1);
}

// Wherever the strip was scrolled, the selected card is on screen when the panel opens again and when a
// search is cleared; a set filter is named beside the filter button until it is cleared there.
TEST_F(TrayWidgetTest, TheSelectedCardIsInViewAndASetFilterIsNamed)
{
    TrayWidget& panel = open(numberedItems(60));
    TrayCardStrip* strip = panel.strip();
    // True only when the whole card lies in the viewport. Without a selection, or when the
    // selected item has no row, it is false. The event turn first lets a posted scroll take place.
    const auto selectedCardInView = [&] {
        QCoreApplication::processEvents();
        const int row = view->selected() ? strip->rows().rowOf(*view->selected()) : -1;
        return row >= 0 && strip->viewport()->rect().contains(strip->visualRect(strip->rows().index(row)));
    };
    const auto scrollToTheEnd = [&] {
        strip->horizontalScrollBar()->setValue(strip->horizontalScrollBar()->maximum());
        // Proves that the scroll really took the card away, so that finding it in view later means
        // something. A fatal failure in here leaves only the lambda, not the test.
        ASSERT_FALSE(selectedCardInView());
    };
    ASSERT_TRUE(selectedCardInView());
    scrollToTheEnd();
    panel.hide();
    panel.show();
    settle();
    EXPECT_TRUE(selectedCardInView()) << "after opening again";

    // The search has to leave enough cards to scroll the selected one away; otherwise the check in
    // scrollToTheEnd() would fail.
    view->browser().setSearch(QStringLiteral("item"));
    settle();
    scrollToTheEnd();
    view->browser().setSearch(QString());
    settle();
    EXPECT_TRUE(selectedCardInView()) << "after the search was cleared";

    QPushButton* chip = panel.header()->filterChip();
    EXPECT_TRUE(chip->isHidden());
    EXPECT_FALSE(panel.header()->filters()->isChecked());
    view->browser().setSearchKind(QStringLiteral("Text"));
    view->browser().setSearchDays(7);
    // No settle() is needed here: the chip follows the filters at once, whatever the search is
    // doing.
    EXPECT_FALSE(chip->isHidden());
    EXPECT_EQ(chip->text(), QStringLiteral("Text · Last 7 days"));
    EXPECT_TRUE(panel.header()->filters()->isChecked());
    panel.hide();
    panel.show();
    EXPECT_FALSE(chip->isHidden()) << "the filters stay for the next opening";
    // One click clears both filters. "All" and 0 are the values that stand for no filter on kind
    // and on days.
    chip->click();
    EXPECT_TRUE(chip->isHidden());
    EXPECT_EQ(view->browser().searchKind(), QStringLiteral("All"));
    EXPECT_EQ(view->browser().searchDays(), 0);
}

// The card names the copy key as Settings does ("Ctrl+C always copies.").
TEST(TrayCardTooltipTest, NamesTheCopyKeySettingsNames)
{
    const Clip clip = Clip::make(QStringLiteral("hello"), QStringLiteral("Firefox"));
    // The second argument decides what a double click is said to do; Ctrl+C copies in either case.
    EXPECT_EQ(TrayCardDelegate::tooltip(clip, false),
              QStringLiteral("Firefox · Double-click or Ctrl+C to copy"));
    EXPECT_EQ(TrayCardDelegate::tooltip(clip, true),
              QStringLiteral("Firefox · Double-click to paste; Ctrl+C to copy"));
}

TEST_F(TrayWidgetTest, SheetsOpenFromTheStateAndTheAlertWaitsForThem)
{
    TrayWidget& panel = open(numberedItems(1));
    view->openCategorySheet();
    auto* sheet = qobject_cast<CategorySheet*>(panel.openSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->actionButton()->isEnabled());
    // Spaces alone do not make a name, so the button stays disabled. Return in the field is still
    // submitted, and the refusal leaves an error in the library while the sheet stays open.
    QTest::keyClicks(sheet->nameField(), QStringLiteral("   "));
    EXPECT_FALSE(sheet->actionButton()->isEnabled());
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    EXPECT_TRUE(view->browser().categorySheet());
    // The error is already set, but no alert may come up while a sheet is open.
    EXPECT_EQ(panel.alert(), nullptr);

    sheet->cancelButton()->click();
    // The alert appears only after the sheet has closed, which takes a turn of the event loop.
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->browser().categorySheet());
    ASSERT_NE(panel.alert(), nullptr);
    EXPECT_EQ(panel.alert()->text(), QStringLiteral("Choose a category name between 1 and 64 characters."));
    // As plain text, a message that happens to contain markup is shown as it is written.
    EXPECT_EQ(panel.alert()->textFormat(), Qt::PlainText);
    panel.alert()->button(QMessageBox::Ok)->click();
    // Answering the alert is what clears the error in the library.
    EXPECT_EQ(vault->store.parts().library().error(), std::nullopt);
}

// Return in a sheet's field submits it once: the dialog does not also click its default button for the
// same press. Twice, a new category would be refused at once for its own name.
TEST_F(TrayWidgetTest, ReturnInASheetSubmitsItOnce)
{
    TrayWidget& panel = open(numberedItems(1));
    view->openCategorySheet();
    auto* sheet = qobject_cast<CategorySheet*>(panel.openSheet());
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(sheet->nameField(), QStringLiteral("Work"));
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    // Adding the category finishes later, and the sheet's state is dropped when it has, so the
    // test waits for that before it counts.
    spinUntil([&] { return !view->browser().categorySheet(); });
    settle();
    EXPECT_EQ(vault->store.parts().library().categories().size(), 1);
    // A count of one does not rule out a second submission, since the repeated name would be
    // refused. The missing error does.
    EXPECT_EQ(vault->store.parts().library().error(), std::nullopt);
    EXPECT_EQ(panel.alert(), nullptr);

    // The rename sheet takes Return the same way.
    view->startRename(vault->store.parts().library().clips().first());
    auto* rename = qobject_cast<RenameSheet*>(panel.openSheet());
    ASSERT_NE(rename, nullptr);
    QTest::keyClicks(rename->titleField(), QStringLiteral("Home"));
    QTest::keyClick(rename->titleField(), Qt::Key_Return);
    spinUntil([&] { return !view->renaming(); });
    settle();
    EXPECT_EQ(vault->store.parts().library().clips().first().title(), QStringLiteral("Home"));
    EXPECT_EQ(panel.alert(), nullptr);
}

TEST_F(TrayWidgetTest, TheScanSheetListsFindingsWithoutTheirText)
{
    // Four characters of prefix and 36 more make a text of 40 that the scan reports. Each of the
    // three items contains it, hence three check boxes.
    const QString token = QStringLiteral("ghp_") + QString(36, QLatin1Char('d'));
    TrayWidget& panel = open(numberedItems(3, token));
    view->scanForCredentials();
    auto* sheet = qobject_cast<CredentialScanSheet*>(panel.openSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->checkBoxes().size(), 3);
    EXPECT_EQ(sheet->actionButton()->text(), QStringLiteral("Move 3 to Vault"));
    for (const QLabel* label : sheet->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(token));
    }
    // The boxes start ticked, as the count of 3 on the button shows, so one click on each leaves
    // nothing to move and the button has to go disabled.
    for (QCheckBox* box : sheet->checkBoxes()) {
        box->click();
    }
    EXPECT_FALSE(sheet->actionButton()->isEnabled());
    // Each word gets a capital first letter and small letters after it, whatever its case was
    // before: "TOKEN" becomes "Token".
    EXPECT_EQ(CredentialScanSheet::capitalizedWords(QStringLiteral("github TOKEN")),
              QStringLiteral("Github Token"));
}

// The panel's content at the panel's own size (296 high, as wide as a work area) with the sample items;
// `banner` raises a credential notice first.
TEST_F(TrayWidgetTest, TheContentFitsThePanelWithAndWithoutTheCredentialBanner)
{
    for (const bool banner : {false, true}) {
        SCOPED_TRACE(banner ? "with the banner" : "without the banner");
        QList<Clip> items = numberedItems(4);
        items.append(categoryRecord(QStringLiteral("Work & Play")));
        TrayWidget& panel = open(items);
        panel.resize(1576, 296);
        if (banner) {
            // The library is unpaused just for the capture that raises the notice, and paused
            // again before anything is measured.
            vault->store.parts().library().setPaused(false);
            ASSERT_TRUE(runUntilDone(vault->store.parts().intake().add(
                privateKeyText, std::nullopt, QStringLiteral("Tests"), std::nullopt, false, std::nullopt)));
            // Without a notice this round would measure the same panel as the round before it.
            ASSERT_TRUE(vault->store.parts().notices().notice());
            vault->store.parts().library().setPaused(true);
            waitUntilIdle(vault->store.parts()); // the sync pass the capture started ends with this store
        }
        settle();
        QCoreApplication::processEvents();
        // A larger minimum would make the panel refuse the height of 296 it was given.
        EXPECT_LE(panel.minimumSizeHint().height(), 296);
        // The header is one row: every control of it lies within the header's height.
        EXPECT_LE(panel.header()->height(), 44);
        // The cards' footers (pin and copy buttons) are inside the panel, above its margin.
        TrayCardStrip* strip = panel.strip();
        ASSERT_GT(strip->rows().entryCount(), 0);
        const QRect card = strip->visualRect(strip->rows().index(0));
        const QPoint bottom = strip->viewport()->mapTo(&panel, card.bottomLeft());
        // With a margin of 12 rows, the card may reach down to row 284 of the panel.
        EXPECT_LE(bottom.y(), 296 - 12);
        // Fitting is not enough: the card must not have been squeezed below the least height at
        // which it can be drawn.
        EXPECT_GE(card.height(), TrayCardDelegate::minimumCardHeight);
    }
}

TEST_F(TrayWidgetTest, ClicksOnHeaderControlsLeaveTheKeysWithTheContent)
{
    QList<Clip> items = numberedItems(3);
    items.append(categoryRecord(QStringLiteral("Work")));
    TrayWidget& panel = open(items);
    panel.activateWindow();
    // focusWidget() names a widget only while a window of the application is active, so every
    // check of it below depends on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    // Looks a control up by its text or its accessible name. It is called anew in each round,
    // because a click can rebuild the tabs and leave an older pointer dead.
    const auto button = [&](const QString& title) -> QAbstractButton* {
        for (QAbstractButton* candidate : panel.header()->findChildren<QAbstractButton*>()) {
            if (candidate->text() == title || candidate->accessibleName() == title) {
                return candidate;
            }
        }
        return nullptr;
    };
    // A tab (whose row is rebuilt by the click), a chip, the status line, Files.
    for (const QString& title : {QStringLiteral("Useful"), QStringLiteral("Work"),
                                 QStringLiteral("Clipboard"), QStringLiteral("Files")}) {
        SCOPED_TRACE(title.toStdString());
        QAbstractButton* target = button(title);
        ASSERT_NE(target, nullptr);
        // A mouse click goes through Qt's focus handling, where a control that accepts focus would
        // take the keys; calling click() on the button would not show that.
        QTest::mouseClick(target, Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), &panel);
        // The rebuilt row of tabs and chips is still one row high on screen.
        const QWidget* tabs = panel.header()->tabRow();
        EXPECT_GE(tabs->parentWidget()->height(), tabs->sizeHint().height());
        // A hint of zero would let the comparison above pass with no tabs to show.
        EXPECT_GT(tabs->sizeHint().height(), 0);
    }
    settle();
    // The clicks have left the first item selected, so Right goes to the second and Return pastes
    // that one. Both keys are sent to whichever widget has the focus, as the keyboard would send
    // them.
    ASSERT_EQ(view->selected(), items[0].id);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(view->selected(), items[1].id);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(log.pasted.size(), 1);
    EXPECT_EQ(log.pasted[0].id, items[1].id);
    for (QAbstractButton* control : panel.header()->findChildren<QAbstractButton*>()) {
        EXPECT_EQ(control->focusPolicy(), Qt::NoFocus) << control->accessibleName().toStdString();
    }
}

// Every switch of tab or category runs a search, and its busy bar comes and goes: the header's controls stay
// where they are meanwhile, so a click aimed at one does not land on its neighbour.
TEST_F(TrayWidgetTest, TheHeaderControlsStayInPlaceWhileASearchRuns)
{
    QList<Clip> items = numberedItems(3);
    items.append(categoryRecord(QStringLiteral("Work")));
    TrayWidget& panel = open(items);
    // Positions in panel coordinates, keyed by accessible name and text, such as "Files/Files".
    // Names are used instead of pointers because tabs are rebuilt between two calls. Hidden
    // controls are left out.
    const auto places = [&] {
        QMap<QString, QPoint> at;
        for (const QAbstractButton* control : panel.header()->findChildren<QAbstractButton*>()) {
            if (control->isVisible()) {
                at.insert(control->accessibleName() + QLatin1Char('/') + control->text(),
                          control->mapTo(&panel, QPoint(0, 0)));
            }
        }
        return at;
    };
    const QMap<QString, QPoint> idle = places();
    ASSERT_TRUE(idle.contains(QStringLiteral("Files/Files")));
    // The panel starts on the clipboard, so going to Useful and then back makes both steps real
    // switches.
    for (const auto& select : {&TrayView::selectUseful, &TrayView::selectClipboard}) {
        (view.get()->*select)();
        // Checked before the event loop gets a turn in which the search could finish.
        ASSERT_TRUE(view->browser().searchModel().busy());
        // Delivering nothing but layout requests lets the busy bar take its place in the layout
        // while the search is still running.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The rebuilt tabs are not shown yet; the controls before and after them are.
        const QMap<QString, QPoint> busy = places();
        EXPECT_TRUE(busy.contains(QStringLiteral("Files/Files")));
        // The loop goes over the controls seen during the search, not those seen before it, since
        // rebuilt tabs may be missing for now.
        for (auto place = busy.begin(); place != busy.end(); ++place) {
            EXPECT_EQ(place.value(), idle.value(place.key())) << place.key().toStdString();
        }
        settle();
        // Once the search is over, the whole map has to match, tabs included.
        EXPECT_EQ(places(), idle) << "after the search";
    }
}

// The part of `control` that the panel shows: its rectangle in the panel, cut by every widget it lies in.
QRect shownPart(const QWidget* control, const QWidget* panel)
{
    // Climbs from the control to the panel, moving the rectangle into each parent's coordinates
    // and cutting it to that parent. A tab 100 wide at x = -30 in its strip becomes -30 to 69,
    // then 0 to 69, so 70 columns of it are left. The panel must be an ancestor of the control, or
    // the climb runs out of parents.
    QRect shown = control->rect();
    for (const QWidget* inner = control; inner != panel; inner = inner->parentWidget()) {
        shown.translate(inner->pos());
        shown &= inner->parentWidget()->rect();
    }
    return shown;
}

// True when no ancestor cuts anything off: what is left after all the cuts equals the control's
// full rectangle in the panel. isVisible() alone would also be true for a tab scrolled beyond the
// edge.
bool wholeInView(const QWidget* control, const QWidget* panel)
{
    return control->isVisible() &&
           shownPart(control, panel) == QRect(control->mapTo(panel, QPoint(0, 0)), control->size());
}

// Hidden, or cut away completely. A control sliced by an edge is neither this nor wholeInView(),
// and that is the state the header tests rule out.
bool outOfView(const QWidget* control, const QWidget* panel)
{
    return !control->isVisible() || shownPart(control, panel).isEmpty();
}

// Finds a control by its accessible name, which stays complete when the text on the button is
// shortened. Gives null when there is none.
QAbstractButton* headerButton(const TrayWidget& panel, const QString& name)
{
    for (QAbstractButton* button : panel.header()->findChildren<QAbstractButton*>()) {
        if (button->accessibleName() == name) {
            return button;
        }
    }
    return nullptr;
}

const char* const longCategory = "Letters to the housing association about the heating";

// Three items and seven categories, one with a very long name: more tabs than a panel 776 wide can
// show, and few enough for one 1900 wide.
QList<Clip> itemsWithCategories()
{
    QList<Clip> items = numberedItems(3);
    for (const char* name :
         {"Work & Play", "Recipes", "Travel plans", "Old passwords", "Snippets", "Zebra", longCategory}) {
        items.append(categoryRecord(QString::fromUtf8(name)));
    }
    return items;
}

// Every control of the header is either wholly in view with room for all its words, or wholly out of view
// (a tab beyond the strip's edge): never cut by an edge, never squeezed into half a word.
TEST_F(TrayWidgetTest, AtAnyWidthEveryHeaderControlIsWholeOrOutOfView)
{
    TrayWidget& panel = open(itemsWithCategories(), false);
    vault->store.parts().library().setStatus(QStringLiteral("Connected · downloading history"));
    // The field is opened in the second round and stays open, so the round without it has to come
    // first.
    for (const bool searching : {false, true}) {
        if (searching) {
            view->showSearchField();
        }
        for (const int width : {776, 1000, 1256, 1900}) {
            SCOPED_TRACE(QStringLiteral("%1 px, search field %2").arg(width).arg(searching).toStdString());
            panel.resize(width, 296);
            settle();
            // settle() lets the searches finish; the nested layouts then need further turns before
            // the widths can be trusted.
            relayout();
            ASSERT_EQ(panel.header()->searchField()->isVisible(), searching);
            EXPECT_LE(panel.header()->geometry().right(), panel.width());
            for (const QWidget* control : panel.header()->findChildren<QWidget*>()) {
                const auto* button = qobject_cast<const QAbstractButton*>(control);
                // Containers and labels are passed over: only buttons and the search field have to
                // be whole or out of view.
                if (!button && control != panel.header()->searchField()) {
                    continue;
                }
                const QString name =
                    control->accessibleName() + QLatin1Char('/') + (button ? button->text() : QString());
                EXPECT_TRUE(wholeInView(control, &panel) || outOfView(control, &panel)) << name.toStdString();
                if (control->isVisible()) {
                    // Holds also for tabs scrolled beyond the edge: being out of view does not
                    // excuse a tab squeezed below the width its text asks for.
                    EXPECT_GE(control->width(), control->sizeHint().width()) << name.toStdString();
                }
            }
            // The chosen tab is always among those shown.
            EXPECT_TRUE(wholeInView(headerButton(panel, QStringLiteral("Clipboard")), &panel));
        }
    }
    // A long category name ends at a word; its tooltip has it whole.
    const QAbstractButton* chip = headerButton(panel, QString::fromUtf8(longCategory));
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->text().endsWith(QStringLiteral("…"))) << chip->text().toStdString();
    // Dropping the last character removes the ellipsis, and the added space demands that the cut
    // falls between words. "Letters to the…" passes, because the name goes on with a space there;
    // "Letters to th…" would not.
    EXPECT_TRUE(QString::fromUtf8(longCategory).startsWith(chip->text().chopped(1) + QLatin1Char(' ')));
    EXPECT_EQ(chip->toolTip(), QString::fromUtf8(longCategory));
}

TEST_F(TrayWidgetTest, TheWheelMovesTheTabRowAndArrowsShowWhereMoreTabsLie)
{
    TrayWidget& panel = open(itemsWithCategories());
    panel.resize(776, 296);
    settle();
    QAbstractButton* clipboard = headerButton(panel, QStringLiteral("Clipboard"));
    QAbstractButton* add = headerButton(panel, QStringLiteral("Add a category"));
    QAbstractButton* earlier = headerButton(panel, QStringLiteral("Earlier tabs"));
    QAbstractButton* later = headerButton(panel, QStringLiteral("More tabs"));
    ASSERT_TRUE(clipboard && add);
    ASSERT_TRUE(earlier && later) << "no sign that more tabs lie beyond the row's edge";
    ASSERT_TRUE(wholeInView(clipboard, &panel));
    // The button for adding a category ends the row, so it serves as the mark for the far end, as
    // "Clipboard" does for the near one.
    EXPECT_TRUE(outOfView(add, &panel));
    EXPECT_FALSE(earlier->isVisible());
    EXPECT_TRUE(later->isVisible());

    // An ordinary wheel turned down over a tab shows later tabs, one a notch.
    const auto turnWheel = [&](int notches) {
        for (QWidget* tab : panel.header()->tabRow()->findChildren<QPushButton*>()) {
            if (tab->isVisible()) {
                const QPoint at = tab->rect().center();
                QWheelEvent turn(at, tab->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                                 Qt::NoModifier, Qt::NoScrollPhase, false);
                QSpontaneKeyEvent::setSpontaneous(&turn);         // as from the mouse: a tab passes it on
                QCoreApplication::instance()->notify(tab, &turn); // sendEvent would take the mark away
                return;
            }
        }
        ADD_FAILURE() << "no tab in view";
    };
    turnWheel(1);
    // One notch is enough to push the first tab out of view, and with that the arrow for earlier
    // tabs appears.
    EXPECT_TRUE(outOfView(clipboard, &panel));
    EXPECT_TRUE(earlier->isVisible());
    // More notches than there are tabs: the row has to stop at its end, with the last button
    // whole, instead of running past it.
    turnWheel(20);
    EXPECT_TRUE(wholeInView(add, &panel));
    EXPECT_FALSE(later->isVisible());
    EXPECT_TRUE(earlier->isVisible());
    turnWheel(-20);
    EXPECT_TRUE(wholeInView(clipboard, &panel));
    EXPECT_FALSE(earlier->isVisible());

    // The arrows move it too.
    later->click();
    EXPECT_TRUE(outOfView(clipboard, &panel));
    earlier->click();
    EXPECT_TRUE(wholeInView(clipboard, &panel));

    // With room for every tab there is nothing to show beyond the edges, and the wheel moves nothing.
    panel.resize(1900, 296);
    settle();
    EXPECT_FALSE(earlier->isVisible());
    EXPECT_FALSE(later->isVisible());
    EXPECT_TRUE(wholeInView(add, &panel));
    // The row has nowhere to go now, so the first tab must still be whole after a turn.
    turnWheel(1);
    EXPECT_TRUE(wholeInView(clipboard, &panel));
}

TEST_F(TrayWidgetTest, ChoosingATabOutOfViewBringsItIntoView)
{
    const QList<Clip> items = itemsWithCategories();
    TrayWidget& panel = open(items);
    panel.resize(776, 296);
    settle();
    const ClipList& categories = vault->store.parts().library().categories();
    ASSERT_FALSE(categories.isEmpty());
    // A copy of the name, kept for finding the button again after the selection has changed.
    const QString last = categories.last().text;
    // If the last tab were already in view, choosing it would prove nothing.
    ASSERT_TRUE(outOfView(headerButton(panel, last), &panel));
    view->selectCategory(categories.last().id);
    settle();
    EXPECT_TRUE(wholeInView(headerButton(panel, last), &panel));
    view->selectClipboard();
    settle();
    EXPECT_TRUE(wholeInView(headerButton(panel, QStringLiteral("Clipboard")), &panel));
}

// The desktop's font for the length of a test.
class DesktopFont {
public:
    // The old font is stored before the new one is set. Only the point size changes; family and
    // style stay as they were.
    explicit DesktopFont(qreal points) : m_old(QApplication::font())
    {
        QFont font = m_old;
        font.setPointSizeF(points);
        QApplication::setFont(font);
    }
    // Runs also when a failed ASSERT leaves the test early, so the next test does not inherit the
    // font.
    ~DesktopFont() { QApplication::setFont(m_old); }
    // A copy would put the old font back a second time, at the end of its own life.
    DesktopFont(const DesktopFont&) = delete;
    DesktopFont& operator=(const DesktopFont&) = delete;

private:
    QFont m_old;
};

// The status line is known by how its tooltip ends, since its text changes with every status and
// the tooltip may begin with the full status word. Gives null when no button matches.
QPushButton* statusLine(const TrayWidget& panel)
{
    for (QPushButton* button : panel.header()->findChildren<QPushButton*>()) {
        if (button->toolTip().endsWith(QStringLiteral("Sync status and devices"))) {
            return button;
        }
    }
    return nullptr;
}

// A wide panel, not paused, showing `word` as its status: its status line, which fits the status block.
QPushButton* showStatus(TrayWidget& panel, Library& library, const QString& word)
{
    panel.resize(1900, 296);
    // While the library is paused the line says "Paused" instead of the status set here.
    library.setPaused(false);
    library.setStatus(word);
    for (int turn = 0; turn < 4; ++turn) { // a layout nested in another asks it again on the next turn
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    QPushButton* line = statusLine(panel);
    EXPECT_NE(line, nullptr);
    if (line) {
        // 230 is the most the status block can give the line. The next check makes sure the line
        // gets all the width its text asks for.
        EXPECT_LE(line->sizeHint().width(), 230);
        EXPECT_GE(line->width(), line->sizeHint().width());
    }
    return line;
}

// Every word the store (or the view, while paused) puts on the status line fits the status block whole, also
// with a desktop font two points larger than the usual one.
TEST_F(TrayWidgetTest, EveryStatusWordFitsTheStatusBlockAtALargerFont)
{
    // Set before the panel is opened, so that the panel is built and laid out under the larger
    // font.
    const DesktopFont larger(QApplication::font().pointSizeF() + 2);
    TrayWidget& panel = open(numberedItems(1), false);
    Library& library = vault->store.parts().library();
    for (const QString& word : StatusWords::all()) {
        SCOPED_TRACE(word.toStdString());
        QPushButton* line = showStatus(panel, library, word);
        ASSERT_NE(line, nullptr);
        // The exact word, so a shortened one with an ellipsis fails here even though it would fit.
        EXPECT_EQ(line->text(), word);
    }
    library.setPaused(true);
    EXPECT_EQ(statusLine(panel)->text(), QStringLiteral("Paused"));
}

// Under a much larger desktop font a word too long for the block ends at a word, and its tooltip says it all.
TEST_F(TrayWidgetTest, AStatusTooLongForTheBlockEndsAtAWordWithTheWholeInItsTooltip)
{
    const DesktopFont huge(QApplication::font().pointSizeF() + 10);
    TrayWidget& panel = open(numberedItems(1), false);
    const QString word = StatusWords::connected;
    QPushButton* line = showStatus(panel, vault->store.parts().library(), word);
    ASSERT_NE(line, nullptr);
    const QString shown = line->text();
    ASSERT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
    EXPECT_TRUE(word.startsWith(shown.chopped(1) + QLatin1Char(' '))) << shown.toStdString();
    // The check before this one would accept a cut right after a separator, because a space
    // follows the dot as well. This rules out a line such as "Connected ·…", which ends in a
    // separator with nothing behind it.
    EXPECT_FALSE(shown.chopped(1).endsWith(QStringLiteral("·")));
    EXPECT_TRUE(line->toolTip().contains(word));
}

TEST_F(TrayWidgetTest, HidingThePanelClosesItsSheetsAndAlertAndGivesTheKeysBack)
{
    TrayWidget& panel = open(numberedItems(2));
    view->openCategorySheet();
    // Hiding the panel may delete the sheet, and the guarded pointer then turns null. The check
    // further down accepts a sheet that is gone as well as one that is only closed.
    QPointer<QDialog> sheet = panel.openSheet();
    ASSERT_TRUE(sheet);
    // While a sheet is open the panel does not act on keys, and closing the sheet has to bring
    // them back.
    EXPECT_FALSE(view->keysEnabled());
    panel.hide();
    QCoreApplication::processEvents();
    EXPECT_TRUE(!sheet || !sheet->isVisible());
    EXPECT_EQ(panel.openSheet(), nullptr);
    EXPECT_TRUE(view->keysEnabled());

    // An error raised while the panel is hidden waits for the next showing; hiding closes the alert
    // without answering it.
    vault->store.parts().library().setError(
        QStringLiteral("An item can contain up to 25 MB of text and image data."));
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.alert(), nullptr);
    panel.show();
    settle();
    ASSERT_NE(panel.alert(), nullptr);
    EXPECT_EQ(panel.alert()->text(),
              QStringLiteral("An item can contain up to 25 MB of text and image data."));
    panel.hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.alert(), nullptr);
    // Hiding closed the alert but did not count as an answer, so the error is still set and the
    // alert comes up once more at the next showing.
    EXPECT_TRUE(vault->store.parts().library().error());
    panel.show();
    settle();
    ASSERT_NE(panel.alert(), nullptr);
    panel.alert()->button(QMessageBox::Ok)->click();
    EXPECT_EQ(vault->store.parts().library().error(), std::nullopt);
}

// An error raised while another window has the keyboard does not come up over it: the alert waits until
// the panel has the keyboard again.
TEST_F(TrayWidgetTest, TheAlertWaitsForThePanelToHaveTheKeyboard)
{
    TrayWidget& panel = open(numberedItems(1));
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    vault->store.parts().library().setError(
        QStringLiteral("An item can contain up to 25 MB of text and image data."));
    // Gives a wrongly shown alert the chance to appear before the test looks for one.
    settle();
    EXPECT_EQ(panel.alert(), nullptr);

    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    settle();
    ASSERT_NE(panel.alert(), nullptr);
    EXPECT_EQ(panel.alert()->text(),
              QStringLiteral("An item can contain up to 25 MB of text and image data."));
}

// A sheet's window as the placement counts it: its decoration, or the title bar it leaves room for while
// the window system has drawn none.
QRect frameOf(const QDialog& sheet)
{
    // geometry() leaves the window's frame out, and frameGeometry() has nothing to add while no
    // frame has been drawn. The margins that the placement itself reckons with are therefore added
    // by hand.
    return sheet.geometry().marginsAdded(WindowFit::decoration(sheet));
}

// The sheet grows with the error line and stays clear of the panel below it.
TEST_F(TrayWidgetTest, ASheetGrowsWithItsErrorLine)
{
    TrayWidget& panel = open(numberedItems(1));
    const QRect area = panel.screen()->availableGeometry();
    // QRect::bottom() is the last row inside, hence the 1. In an area of rows 0 to 599, a panel
    // 330 high goes to 600 - 330 = 270.
    panel.move(area.left(), area.bottom() + 1 - panel.frameGeometry().height());
    view->openCategorySheet();
    auto* sheet = qobject_cast<CategorySheet*>(panel.openSheet());
    ASSERT_NE(sheet, nullptr);
    QCoreApplication::processEvents();
    const int before = sheet->height();
    QTest::keyClick(sheet->nameField(), Qt::Key_Return); // a blank name: refused
    QCoreApplication::processEvents();
    ASSERT_TRUE(vault->store.parts().library().error());
    EXPECT_GT(sheet->height(), before);
    // The lower edge stays exactly one gap above the panel, so the added height has gone upwards.
    EXPECT_EQ(frameOf(*sheet).bottom() + 1 + SheetPlacement::gap, panel.frameGeometry().top());
    for (const QLabel* label : sheet->findChildren<QLabel*>()) {
        if (label->isVisible()) {
            EXPECT_LE(label->geometry().bottom(), sheet->height()) << label->text().toStdString();
            // A wrapped label needs the height that its text takes at its present width; with
            // less, its last line would be cut.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
    }
}

TEST_F(TrayWidgetTest, AmpersandsInTitlesShowAsThemselves)
{
    open({categoryRecord(QStringLiteral("Work & Play"))});
    QStringList tabs;
    for (const QAbstractButton* button : widget->header()->tabRow()->findChildren<QAbstractButton*>()) {
        tabs.append(button->text());
    }
    // As in menus, a button takes a single ampersand for a shortcut mark, so the doubled one is
    // what makes a single one appear.
    EXPECT_TRUE(tabs.contains(QStringLiteral("Work && Play"))) << tabs.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(titles(widget->header()->optionsMenu()).contains(QStringLiteral("Settings && account")));
}

TEST(TrayCardDelegateTest, ATextCardKeepsItsLineBreaksUpToSevenLines)
{
    const QFont font;
    const struct {
        const char* name;
        QString text;
        QStringList lines;
    } cases[] = {
        {"a line break", QStringLiteral("line\nnext"), {QStringLiteral("line"), QStringLiteral("next")}},
        {"Windows line ends",
         QStringLiteral("a\r\nb\r\nc"),
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
        {"an empty line kept",
         QStringLiteral("a\n\nb"),
         {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {"ten lines cut to seven", QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10"),
         QStringList{"1", "2", "3", "4", "5", "6", "7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the limit on lines. The texts are short enough that only their own
        // breaks divide them, and the three lines beyond the limit are dropped without a mark.
        EXPECT_EQ(TrayCardDelegate::previewLines(c.text, font, 172, 7), c.lines);
    }
}

TEST(SourceIconCacheTest, IconsAreLookedUpOutsidePaintingOnceEachFoundOrNot)
{
    QStringList asked;
    QPixmap red(16, 16);
    red.fill(Qt::red);
    // Records each id it is asked for and knows only "editor"; for any other id it gives a null
    // icon, which stands for a failed lookup.
    SourceIconCache cache([&](const QString& id) {
        asked.append(id);
        return id == QLatin1String("editor") ? QIcon(red) : QIcon();
    });
    QSignalSpy resolved(&cache, &SourceIconCache::resolved);
    EXPECT_EQ(cache.icon(QStringLiteral("editor")), std::nullopt) << "nothing while painting";
    EXPECT_EQ(cache.icon(QStringLiteral("from-another-device")), std::nullopt);
    // Asking for an icon only notes the id. The lookup waits for the event loop, so painting is
    // never held up by it.
    EXPECT_TRUE(asked.isEmpty());
    QCoreApplication::processEvents();
    // One signal for the two ids asked for together.
    EXPECT_EQ(resolved.count(), 1);
    // The second round shows that a found icon is kept, and that asking again for a missing one
    // does not start another lookup.
    for (int round = 0; round < 2; ++round) {
        const std::optional<QIcon> icon = cache.icon(QStringLiteral("editor"));
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->pixmap(16).toImage().pixelColor(8, 8), QColor(Qt::red));
        EXPECT_EQ(cache.icon(QStringLiteral("from-another-device")), std::nullopt);
    }
    QCoreApplication::processEvents();
    // The order of the lookups is left open; what counts is that each id appears once.
    asked.sort();
    EXPECT_EQ(asked, (QStringList{QStringLiteral("editor"), QStringLiteral("from-another-device")}))
        << "each id once, the miss too";
}

TEST(ExpandedClipPreviewTest, LongTextIsShownAStepAtATime)
{
    QStandardPaths::setTestModeEnabled(true);
    VaultStore vault;
    struct Case {
        int length;
        bool button;
    };
    // The two sides of the first step: 16,384 characters are shown whole without a button, and one
    // more brings the button up. A single press then shows the rest, and the button goes.
    for (const Case& c : {Case{16384, false}, Case{16385, true}}) {
        ExpandedClipPreview preview(Clip::make(QString(c.length, QLatin1Char('a')), QStringLiteral("Tests")),
                                    vault.store.parts());
        EXPECT_EQ(!preview.moreButton()->isHidden(), c.button) << c.length;
        if (c.button) {
            preview.showMoreText();
            EXPECT_TRUE(preview.moreButton()->isHidden());
        }
    }
    ExpandedClipPreview huge(Clip::make(QString(300000, QLatin1Char('b')), QStringLiteral("Tests")),
                             vault.store.parts());
    for (int press = 0; press < 15; ++press) {
        huge.showMoreText();
    }
    // However often more text is asked for, the limit stops at the ceiling, and the button is then
    // disabled.
    EXPECT_EQ(huge.limit(), ExpandedClipPreview::ceiling);
    EXPECT_FALSE(huge.moreButton()->isEnabled());

    // A combining accent counts with its letter.
    const QString accented = QString(3, QLatin1Char('e')).replace(1, 1, QStringLiteral("e\u0301"));
    // The middle "e" has become a letter and an accent, so three characters take four code units.
    // A prefix of three characters must therefore be four units long.
    EXPECT_EQ(ExpandedClipPreview::prefix(accented + QStringLiteral("xyz"), 3).first.size(), 4);
}

// The preview counts characters as the rest of the program does (ICU's tables): an emoji after a Devanagari
// letter is one character in two code units, which an older count took for two characters and cut apart.
TEST(ExpandedClipPreviewTest, CountsCharactersAsTheRestOfTheProgramDoes)
{
    const QString letterAndEmoji = QStringLiteral("\u0915\U0001F600");
    // The letter is one code unit and the emoji two, so the two characters kept are three units.
    // The second half of the result says whether text was left out: true here with two more emoji,
    // false below where the text fits exactly.
    EXPECT_EQ(ExpandedClipPreview::prefix(letterAndEmoji + QStringLiteral("\U0001F600\U0001F600"), 2),
              (QPair<QString, bool>{letterAndEmoji, true}));
    EXPECT_EQ(ExpandedClipPreview::prefix(letterAndEmoji, 2), (QPair<QString, bool>{letterAndEmoji, false}));

    QStandardPaths::setTestModeEnabled(true);
    VaultStore vault;
    // Two characters to a repeat, so half a step of repeats makes exactly one step: 8,192 repeats
    // are 16,384 characters but 24,576 code units. A count by code units would wrongly show the
    // button.
    const QString text = letterAndEmoji.repeated(ExpandedClipPreview::step / 2);
    ASSERT_EQ(graphemeCount(text), ExpandedClipPreview::step);
    ExpandedClipPreview preview(Clip::make(text, QStringLiteral("Tests")), vault.store.parts());
    EXPECT_TRUE(preview.moreButton()->isHidden()) << "16,384 characters show whole";
}

TEST(ExpandedClipPreviewTest, ABrokenImageSaysSoAndAVaultItemClosesWhenTheVaultLocks)
{
    QStandardPaths::setTestModeEnabled(true);
    VaultStore vault;
    Clip broken = Clip::make(QString(), QStringLiteral("Tests"));
    broken.image() = QStringLiteral("not base64");
    ExpandedClipPreview preview(broken, vault.store.parts());
    EXPECT_EQ(preview.imageLabel()->text(), QStringLiteral("Preparing image…"));
    // Waits for any change rather than for the expected text, so a wrong result shows up in the
    // comparison below.
    spinUntil([&] { return preview.imageLabel()->text() != QStringLiteral("Preparing image…"); });
    EXPECT_EQ(preview.imageLabel()->text(), QStringLiteral("Image preview unavailable"));
    EXPECT_EQ(preview.moreButton(), nullptr); // an image without text has no text block

    ASSERT_TRUE(vault.unlock());
    // Sealed with the key of the store's own pairing, so it is an item that this store's Vault
    // covers.
    Clip sealed = vaultItem(QStringLiteral("secret"), vault.pairing.key);
    auto* vaultPreview = new ExpandedClipPreview(sealed, vault.store.parts());
    auto* ordinary = new ExpandedClipPreview(Clip::make(QStringLiteral("x"), QStringLiteral("Tests")),
                                             vault.store.parts());
    vaultPreview->show();
    ordinary->show();
    vault.store.parts().vault().lock();
    // No turn of the event loop comes between, so locking has to close the preview at once. Only
    // the item from the Vault is affected.
    EXPECT_FALSE(vaultPreview->isVisible());
    EXPECT_TRUE(ordinary->isVisible());
    // Neither preview has a parent to delete it, and both had to stay alive for the checks after
    // the lock.
    delete vaultPreview;
    delete ordinary;
}

// Rows of the preview's scrolling area left empty under its text box.
int spaceUnderText(const ExpandedClipPreview& preview)
{
    // Takes the lower edge of the text box in viewport coordinates from the viewport's height: 300
    // rows with the text ending at 285 leave 15. The result is negative when the box reaches below
    // the viewport. The preview has to contain both widgets.
    const auto* text = preview.findChild<QPlainTextEdit*>();
    const auto* scroll = preview.findChild<QScrollArea*>();
    return scroll->viewport()->height() - text->mapTo(scroll->viewport(), QPoint(0, text->height())).y();
}

// The panel along the bottom of the screen with less room above it than the preview likes: the preview
// shrinks into that room instead of covering the panel's header, and its text box takes the height it has.
TEST_F(TrayWidgetTest, APreviewFitsAboveThePanelAndItsTextFillsIt)
{
    const Clip shortText = Clip::make(QStringLiteral("a short text"), QStringLiteral("Tests"));
    Clip longText =
        Clip::make(QString(ExpandedClipPreview::step + 1, QLatin1Char('a')), QStringLiteral("Tests"));
    longText.created = shortText.created - 1;
    TrayWidget& panel = open({shortText, longText});
    const QRect area = panel.screen()->availableGeometry();
    // Sixty rows more than the smallest preview needs, and still less than the preferred height,
    // as a check below confirms. The preview thus has to shrink, but can.
    const int roomAbove = ExpandedClipPreview::smallestSize.height() + 60;
    // The gap is added to the panel's top, so that exactly roomAbove is left for the preview's
    // frame.
    panel.setGeometry(area.left(), area.top() + roomAbove + SheetPlacement::gap, area.width(), 140);
    settle();

    // The first entry of a card's menu is "Preview".
    menuOf(shortText)->actions().first()->trigger();
    QPointer<ExpandedClipPreview> preview = panel.findChild<ExpandedClipPreview*>();
    ASSERT_TRUE(preview);
    QCoreApplication::processEvents();
    const QRect frame = preview->frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << qPrintable(QDebug::toString(frame));
    // The frame starts at the top of the work area and ends one gap above the panel, so it uses
    // all the room there is.
    EXPECT_EQ(frame.top(), area.top());
    EXPECT_EQ(frame.bottom() + 1 + SheetPlacement::gap, panel.frameGeometry().top())
        << "just above the panel";
    EXPECT_LT(preview->height(), ExpandedClipPreview::preferredSize.height());
    EXPECT_LE(spaceUnderText(*preview), 20) << "no more than the column's margin";

    // At its smallest, with "Show more text" under the text, the sheet still needs no scrolling of its own.
    auto* more = new ExpandedClipPreview(longText, vault->store.parts(), &panel);
    // The panel closes this preview when it hides, and closing then deletes it too.
    more->setAttribute(Qt::WA_DeleteOnClose);
    more->resize(ExpandedClipPreview::smallestSize);
    more->open();
    QCoreApplication::processEvents();
    EXPECT_TRUE(more->moreButton()->isVisible());
    EXPECT_FALSE(more->findChild<QScrollArea*>()->verticalScrollBar()->isVisible());
    EXPECT_GE(more->findChild<QPlainTextEdit*>()->height(), 100);
    panel.hide(); // closes both
    QCoreApplication::processEvents();
    EXPECT_TRUE(!preview || !preview->isVisible());
}

// The panel's header on screen.
QRect headerOf(const TrayWidget& panel)
{
    // In screen coordinates, so that it can be compared with the frame of a sheet, which is a
    // window of its own.
    return QRect(panel.header()->mapToGlobal(QPoint(0, 0)), panel.header()->size());
}

// Every sheet of the panel goes beside it, at its own size: above where there is room, below where only
// that side has it (a short room above, a panel at the top of the screen), so that the panel's header
// stays in sight, and always wholly on screen.
TEST_F(TrayWidgetTest, EverySheetGoesBesideThePanelWhereEitherSideHoldsIt)
{
    const QString token = QStringLiteral("ghp_") + QString(36, QLatin1Char('d'));
    fileCards.files = {fileCard(QStringLiteral("report"), false)};
    TrayWidget& panel = open(numberedItems(2, token), true, &fileCards);
    const QRect area = panel.screen()->availableGeometry();
    const auto opened = [&panel] { return panel.openSheet(); };
    // A file card's sheets are opened by its menu in the strip.
    QPointer<QDialog> fileSheet;
    // The view's openSheet() does not serve for these sheets, so the strip's signal is where the
    // test gets hold of them.
    QObject::connect(panel.strip(), &TrayCardStrip::sheetOpened, [&](QDialog* sheet) { fileSheet = sheet; });
    const auto fileAction = [&](FileCardAction action) {
        // The action is captured by value because the function made here is called long after
        // fileAction() has returned.
        return [this, &panel, action] { panel.strip()->runFileAction(fileCards.files.first(), action); };
    };
    const auto openedFileSheet = [&fileSheet]() -> QDialog* { return fileSheet; };
    struct Sheet {
        const char* name;
        std::function<void()> open;
        std::function<QDialog*()> find;
    };
    // Each kind brings its own way to open it and its own way to find it, so that a single loop
    // can put all of them through the same places.
    const Sheet sheets[] = {
        {"new category", [&] { view->openCategorySheet(); }, opened},
        {"rename", [&] { view->startRename(vault->store.parts().library().clips().first()); }, opened},
        {"scan", [&] { view->scanForCredentials(); }, opened},
        {"sync details", [&] { view->browser().setSyncDetails(true); }, opened},
        {"alert", [&] { vault->store.parts().library().setError(QStringLiteral("Choose a category name.")); },
         [&panel]() -> QDialog* { return panel.alert(); }},
        {"a file card's send to device", fileAction(FileCardAction::Send), openedFileSheet},
        {"a file card's delete", fileAction(FileCardAction::Delete), openedFileSheet},
    };
    struct Place {
        const char* name;
        int panelTop; // from the top of the work area
        bool above;
    };
    panel.resize(area.width(), 140); // as low as it goes
    settle();
    // Measured after the layout has settled, since the panel may be taller than the 140 it was
    // asked to take.
    const int panelHeight = panel.frameGeometry().height();
    const Place places[] = {
        {"the panel at the bottom of the screen", area.height() - panelHeight, true},
        {"less room above than any sheet", 40, false},
        {"the panel at the top of the screen", 0, false},
    };
    for (const Sheet& kind : sheets) {
        QSize size;
        for (const Place& place : places) {
            panel.move(area.left(), area.top() + place.panelTop);
            // The alert comes up only while the panel has the keyboard, so the panel is made
            // active before each opening.
            panel.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
            kind.open();
            settle();
            QPointer<QDialog> sheet = kind.find();
            ASSERT_TRUE(sheet) << kind.name << ", " << place.name;
            const QRect frame = frameOf(*sheet);
            const QRect beside = panel.frameGeometry();
            const std::string where = std::string(kind.name) + ", " + place.name + ": " +
                                      qPrintable(QDebug::toString(frame)) + " beside " +
                                      qPrintable(QDebug::toString(beside));
            EXPECT_TRUE(area.contains(frame)) << where;
            // The panel's header must stay free even where the sheet cannot go above it.
            EXPECT_FALSE(frame.intersects(headerOf(panel))) << where;
            if (place.above) {
                EXPECT_EQ(frame.bottom() + 1 + SheetPlacement::gap, beside.top()) << where;
            } else {
                // The same rule as above the panel, mirrored: one gap between the panel's last row
                // and the sheet's first.
                EXPECT_EQ(beside.bottom() + 1 + SheetPlacement::gap, frame.top()) << where;
            }
            // A new QSize is invalid, so the first place only records the size, and each later
            // place is compared with the one before it. Moving a sheet to the other side must not
            // resize it.
            if (size.isValid()) {
                EXPECT_EQ(sheet->size(), size) << where << ": at its own size";
            }
            size = sheet->size();
            // Closed before the panel moves on, so that the next sheet is placed afresh.
            sheet->reject();
            QCoreApplication::processEvents();
        }
    }
}

// A sheet whose list scrolls gives up height to stay above a panel with less room above it than the sheet
// would take, rather than cover the panel's header: the scan sheet down to two findings in sight, the sync
// details and the collection composer down to their own least size. Nothing of it is cut.
TEST_F(TrayWidgetTest, AScrollingSheetGivesUpHeightRatherThanCoverThePanel)
{
    const QString token = QStringLiteral("ghp_") + QString(36, QLatin1Char('d'));
    TrayWidget& panel = open(numberedItems(8, token));
    const QRect area = panel.screen()->availableGeometry();
    panel.resize(area.width(), 140);
    view->scanForCredentials();
    QPointer<QDialog> sheet = panel.openSheet();
    ASSERT_TRUE(sheet);
    // The height the scan sheet takes with eight findings, read from a first opening. The room
    // given to the second opening is reckoned from it.
    const int whole = frameOf(*sheet).height();
    sheet->reject();
    QCoreApplication::processEvents();

    panel.move(area.left(), area.top() + whole - 60 + SheetPlacement::gap); // 60 px short of the sheet
    settle();
    view->scanForCredentials();
    auto* scan = qobject_cast<CredentialScanSheet*>(panel.openSheet());
    ASSERT_NE(scan, nullptr);
    QCoreApplication::processEvents();
    QRect frame = frameOf(*scan);
    // With the frame at the top of the area and one gap above the panel, the sheet has given up
    // exactly the 60 rows that were missing.
    EXPECT_EQ(frame.top(), area.top()) << qPrintable(QDebug::toString(frame));
    EXPECT_EQ(frame.bottom() + 1 + SheetPlacement::gap, panel.frameGeometry().top());
    for (const QLabel* label : scan->findChildren<QLabel*>()) {
        // Only the list may shrink: texts that wrap keep the full height they need, and the button
        // stays inside the sheet.
        if (label->isVisible() && label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
    }
    EXPECT_LE(scan->actionButton()->geometry().bottom(), scan->height());
    const auto* list = scan->findChild<QScrollArea*>();
    // Two findings of two text lines each, and 6 pixels more. With a line spacing of 17 that is 2
    // × 34 + 6 = 74.
    EXPECT_GE(list->viewport()->height(), 2 * (2 * list->fontMetrics().lineSpacing()) + 6);
    scan->reject();
    QCoreApplication::processEvents();

    // The sync details scroll as well: with 300 rows above the panel (on an 800 × 600 screen, what the
    // panel leaves) they keep "Done" in view.
    panel.move(area.left(), area.top() + 300 + SheetPlacement::gap);
    settle();
    view->browser().setSyncDetails(true);
    QDialog* details = panel.openSheet();
    ASSERT_NE(details, nullptr);
    QCoreApplication::processEvents();
    frame = frameOf(*details);
    EXPECT_EQ(frame.top(), area.top()) << qPrintable(QDebug::toString(frame));
    EXPECT_EQ(frame.bottom() + 1 + SheetPlacement::gap, panel.frameGeometry().top());
    const auto* done = details->findChild<QDialogButtonBox*>();
    ASSERT_NE(done, nullptr);
    // The buttons lie below the part that scrolls, so this shows that the list gave way and not
    // they.
    EXPECT_LE(done->geometry().bottom(), details->height());
    details->reject();
    QCoreApplication::processEvents();

    // The panel goes first, because assigning the new view destroys the old one it was built on.
    widget.reset();
    view = std::make_unique<TrayView>(vault->store.parts(), log.actions(),
                                      TrayEnvironment{.collectionComposer = [](QWidget* parent) -> QDialog* {
                                                          auto* composer = new QDialog(parent);
                                                          // It asks for 700 rows but accepts 300, which leaves
                                                          // the placement free to fit it into the room above
                                                          // the panel.
                                                          composer->setMinimumSize(320, 300);
                                                          composer->resize(480, 700);
                                                          return composer;
                                                      },
                                                      .searchDelay = noPause,
                                                      .sleep = noPause});
    widget = std::make_unique<TrayWidget>(*view);
    widget->show();
    widget->resize(area.width(), 140);
    settle();
    widget->move(area.left(), area.bottom() + 1 - widget->frameGeometry().height());
    view->shareCollection();
    QDialog* composer = widget->openSheet();
    ASSERT_NE(composer, nullptr);
    frame = frameOf(*composer);
    // The composer fills the space from the top of the area to one gap above the panel, although
    // its own size asks for another height.
    EXPECT_EQ(frame.top(), area.top()) << qPrintable(QDebug::toString(frame));
    EXPECT_EQ(frame.bottom() + 1 + SheetPlacement::gap, widget->frameGeometry().top());
}

TEST_F(TrayWidgetTest, ShareCollectionOpensTheProgramsSheetAndClosingItReleasesThePanel)
{
    // Looks the button up in the present panel at each call, since the panel is replaced halfway
    // through the test.
    const auto shareButton = [this]() -> QPushButton* {
        for (QPushButton* button : widget->header()->findChildren<QPushButton*>()) {
            if (button->accessibleName() == QStringLiteral("Share collection")) {
                return button;
            }
        }
        return nullptr;
    };
    open(numberedItems(2));
    ASSERT_NE(shareButton(), nullptr);
    EXPECT_FALSE(shareButton()->isEnabled()); // the program gave no composer

    QPointer<QDialog> made;
    QWidget* parent = nullptr;
    // A composer is handed over when the view is made, so offering one takes a new view, and the
    // panel on the old view has to go before it.
    widget.reset();
    view = std::make_unique<TrayView>(vault->store.parts(), log.actions(),
                                      TrayEnvironment{.collectionComposer = [&](QWidget* panel) -> QDialog* {
                                                          parent = panel;
                                                          made = new QDialog(panel);
                                                          return made;
                                                      },
                                                      .searchDelay = noPause,
                                                      .sleep = noPause});
    widget = std::make_unique<TrayWidget>(*view);
    widget->show();
    ASSERT_TRUE(shareButton()->isEnabled());
    shareButton()->click();
    ASSERT_TRUE(made);
    // The panel passes itself as the parent, which keeps the sheet above it and ties the sheet's
    // life to its own.
    EXPECT_EQ(parent, widget.get());
    EXPECT_EQ(widget->openSheet(), made.data());
    EXPECT_TRUE(made->isVisible());
    // A sheet from outside the panel holds back the panel's keys just as its own sheets do.
    EXPECT_FALSE(view->keysEnabled());
    made->reject();
    QCoreApplication::processEvents();
    // Closing the dialog has to reset the view's state as well; otherwise the keys would stay off
    // with no sheet in sight.
    EXPECT_FALSE(view->collectionComposer());
    EXPECT_TRUE(view->keysEnabled());
}

} // namespace
} // namespace quorvel
