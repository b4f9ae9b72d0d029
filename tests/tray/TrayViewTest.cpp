/*
 * Runs the panel as a whole over a real store: open() plants records, shows the view and waits for
 * its first rows, and the tests then press keys, call the view or write to the store. Work goes
 * through tasks, so a test must let writes end with awaitWrites() and let the rows follow with
 * settle() before it looks at them. What the panel asks of the application lands in the action
 * log. Rows, selection, region, alert and tabs are the outcomes that are checked.
 */
#include "TrayTestSupport.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The view is declared after the vault and so is destroyed first, while the store parts it works
// on still exist; the log, which the callbacks write to, outlives both.
class TrayViewTest : public ::testing::Test {
protected:
    void SetUp() override { QStandardPaths::setTestModeEnabled(true); }

    // A shown panel over a store holding `records`.
    TrayView& open(const QList<Clip>& records = numberedItems(3), bool paired = true)
    {
        // An unpaired store is a device that has no Vault yet, which changes the empty state and
        // what a credential scan says.
        vault = std::make_unique<VaultStore>(paired);
        plantAndReopen(*vault, records);
        // The two pauses end at once, so no test waits for real time, and the preferences live in
        // memory, so filters kept by one test do not reach the next. The composer factory gives no
        // dialog; only the view's own state for it is tested.
        view = std::make_unique<TrayView>(
            vault->store.parts(), log.actions(),
            TrayEnvironment{.showSettings = [this] { ++log.settingsShown; },
                            .showFiles = [this] { ++filesShown; },
                            .collectionComposer = [](QWidget*) -> QDialog* { return nullptr; },
                            .searchDelay = noPause,
                            .sleep = noPause,
                            .preferences = Preferences::inMemory()});
        view->show();
        settle();
        return *view;
    }

    StoreParts& store() { return vault->store.parts(); }
    // Lets the library writes that the view started end.
    void awaitWrites() { runUntilDone(store().library().awaitWrites()); }

    // Both parts are needed: a store change waits as a pending refresh before it reaches the
    // model, and in that gap the model can be idle. Writes are not waited for here; they need
    // awaitWrites() first.
    void settle()
    {
        spinUntil(
            [&] { return !view->browser().sourceRefreshPending() && !view->browser().searchModel().busy(); });
    }

    QStringList rowIds() const { return itemIds(view->historyRows()); }

    ActionLog log;
    int filesShown = 0;
    std::unique_ptr<VaultStore> vault;
    std::unique_ptr<TrayView> view;
};

TEST_F(TrayViewTest, ShowingSelectsTheFirstRowAndTheSelectionFollowsTheRows)
{
    const QList<Clip> items = numberedItems(3);
    TrayView& tray = open(items);
    EXPECT_EQ(rowIds(), (QStringList{items[0].id, items[1].id, items[2].id}));
    EXPECT_EQ(tray.selected(), items[0].id);
    EXPECT_TRUE(tray.trayFocused());

    // A reorder keeps the selected item; deleting it moves the selection to the first row.
    tray.select(items[1].id);
    Clip newer = items[2];
    // The record keeps its id, so the write moves items[2] from last to first instead of adding a
    // row; items[1] goes from row 1 to row 2 and stays selected.
    newer.created = items[0].created + 10;
    ASSERT_TRUE(runUntilDone(writeRecord(store(), newer)));
    settle();
    EXPECT_EQ(rowIds().first(), items[2].id);
    EXPECT_EQ(tray.selected(), items[1].id);

    tray.browser().remove(items[1]);
    awaitWrites();
    settle();
    EXPECT_EQ(tray.selected(), items[2].id);

    for (const Clip& left : store().library().clips()) {
        tray.browser().remove(left);
    }
    awaitWrites();
    settle();
    EXPECT_EQ(tray.selected(), std::nullopt);
    EXPECT_EQ(tray.region(), TrayView::Region::Empty);
}

// The panel follows the store's row changes: an edit, a new item and a removal each build the documents
// of their own items only, and the rows end as a model fed the whole list from scratch shows them.
TEST_F(TrayViewTest, EachEditBuildsOnlyTheDocumentsOfItsItems)
{
    const QList<Clip> items = numberedItems(200);
    TrayView& tray = open(items);
    const TraySearchModel& model = tray.browser().searchModel();
    // start is read once, when the lambda is made, so the count leaves out the documents of the
    // first feed.
    const auto builds = [&, start = model.documentBuilds()] { return model.documentBuilds() - start; };

    Clip edited = items[120];
    edited.text = QStringLiteral("needle in the middle");
    ASSERT_TRUE(runUntilDone(writeRecord(store(), edited)));
    settle();
    EXPECT_EQ(builds(), 1u);
    Clip added = Clip::make(QStringLiteral("another needle"), QStringLiteral("Tests"));
    ASSERT_TRUE(runUntilDone(writeRecord(store(), added)));
    // The new item costs one build and the removal none, so the total goes from 1 to 2.
    tray.browser().remove(items[7]);
    awaitWrites();
    settle();
    EXPECT_EQ(builds(), 2u);
    EXPECT_EQ(rowIds().first(), added.id);
    EXPECT_FALSE(rowIds().contains(items[7].id));

    tray.browser().setSearch(QStringLiteral("needle"));
    settle();
    // Both match; the new item is dated later than the edited one, which keeps its old date.
    EXPECT_EQ(rowIds(), (QStringList{added.id, edited.id}));

    // The loop asks for the matches and then for the whole list, so a wrong row that the query
    // hides would still be found.
    for (const QString& text : {QStringLiteral("needle"), QString()}) {
        SCOPED_TRACE(text.toStdString());
        tray.browser().setSearch(text);
        settle();
        TraySearchModel fresh(noPause);
        fresh.setSource(store().library().clips(), {}, store().library().categories(),
                        tray.browser().searchQuery());
        spinUntil([&] { return !fresh.busy(); });
        EXPECT_EQ(tray.browser().searchModel().rows(), fresh.rows());
        EXPECT_EQ(builds(), 2u);
    }
}

// The panel keeps its model and index while hidden and follows the store's row changes there: an edit
// builds the document of its own item once, off the main thread, and starts no search; showing again shows
// the kept rows at once and only runs the query, which finds the edit without building anything.
TEST_F(TrayViewTest, AHiddenPanelFollowsEditsOffTheMainThreadAndShowingOnlyRunsTheQuery)
{
    const QList<Clip> items = numberedItems(50);
    TrayView& tray = open(items);
    const TraySearchModel& model = tray.browser().searchModel();
    tray.hide();
    EXPECT_EQ(rowIds().size(), 50);
    const uint64_t builds = model.documentBuilds();
    const uint64_t generation = model.generation();

    Clip edited = items[30];
    edited.text = QStringLiteral("needle while hidden");
    // Five seconds newer than the first item, so the edit belongs at the top once a query has run;
    // until then it stays at its old place.
    edited.created = items[0].created + 5;
    ASSERT_TRUE(runUntilDone(writeRecord(store(), edited)));
    tray.browser().remove(items[10]);
    awaitWrites();
    // settle() would not do here: it waits for a search, and a hidden panel starts none. The index
    // updates are waited for by their own count.
    spinUntil([&] { return !tray.browser().sourceRefreshPending() && model.pendingUpdates() == 0; });
    EXPECT_EQ(model.documentBuilds() - builds, 1u);
    EXPECT_EQ(model.mainThreadDocumentBuilds(), 0u);
    EXPECT_EQ(model.generation(), generation) << "no search while hidden";
    EXPECT_FALSE(model.busy());

    tray.show();
    EXPECT_EQ(rowIds().size(), 49) << "the kept rows, without the removed item, at once";
    // The kept rows still have the order from before the edit, so the first is items[0], not the
    // edited item.
    EXPECT_EQ(tray.selected(), items[0].id);
    settle();
    EXPECT_EQ(rowIds().first(), edited.id);
    EXPECT_FALSE(rowIds().contains(items[10].id));
    tray.browser().setSearch(QStringLiteral("needle"));
    settle();
    EXPECT_EQ(rowIds(), QStringList{edited.id});
    // Neither the showing nor the query for needle added to the one build of the edit.
    EXPECT_EQ(model.documentBuilds() - builds, 1u);
    EXPECT_EQ(model.mainThreadDocumentBuilds(), 0u);
}

// The panel's rows hold the store's own record objects, never copies: after the first feed, a capture
// and an edit, every row's record is the very object the store publishes for that item.
TEST_F(TrayViewTest, RowsHoldTheStoresOwnRecordsAfterACaptureAndAnEdit)
{
    const QList<Clip> items = numberedItems(5);
    TrayView& tray = open(items);
    // Compares addresses, since equal content would not tell a copy from the store's object. The
    // map is built anew on each call because a write can put a new record object in place of the
    // old one. A failed ASSERT leaves only this lambda, and the test goes on after it.
    const auto expectRowsAreTheStoresRecords = [&](qsizetype count) {
        QHash<QString, const Clip*> published;
        for (const Clip& record : store().library().clips()) {
            published.insert(record.id, &record);
        }
        const QList<TrayHistoryEntry> rows = tray.historyRows();
        ASSERT_EQ(rows.size(), count);
        for (const TrayHistoryEntry& row : rows) {
            ASSERT_TRUE(row.isClip());
            EXPECT_EQ(&row.clip(), published.value(row.itemId())) << row.clip().text.toStdString();
        }
    };
    expectRowsAreTheStoresRecords(5);

    store().library().setPaused(false); // the panel's store starts with capture paused
    ASSERT_TRUE(
        runUntilDone(store().intake().add(QStringLiteral("captured"), std::nullopt, QStringLiteral("Tests"),
                                          std::nullopt, false, std::nullopt)));
    settle();
    ASSERT_EQ(tray.historyRows().first().clip().text, QStringLiteral("captured"));
    expectRowsAreTheStoresRecords(6);

    // The captured item now holds row 0, so items[3] is at row 4; its date is unchanged and it
    // stays there.
    Clip edited = items[3];
    edited.text = QStringLiteral("edited");
    ASSERT_TRUE(runUntilDone(writeRecord(store(), edited)));
    settle();
    ASSERT_EQ(tray.historyRows().at(4).clip().text, QStringLiteral("edited"));
    expectRowsAreTheStoresRecords(6);
}

TEST_F(TrayViewTest, ArrowsWalkTheRowsAndLoadTheNextPageAtTheEnd)
{
    TrayView& tray = open(numberedItems(300));
    ASSERT_EQ(tray.historyRows().size(), 120);

    // Already on the first row: the selection stays, but the move still asks for that row to be
    // scrolled into view.
    tray.move(-1);
    EXPECT_EQ(tray.selected(), rowIds()[0]);
    EXPECT_EQ(tray.keyboardScrollTarget(), rowIds()[0]);

    // Row 119 is the last of the first page. A direct select() leaves no scroll target, unlike a
    // move.
    tray.select(rowIds()[119]);
    EXPECT_EQ(tray.keyboardScrollTarget(), std::nullopt);
    // Stepping past the last loaded row fetches the next 120 and lands on the first of them, row
    // 120.
    tray.move(1);
    EXPECT_EQ(tray.historyRows().size(), 240);
    EXPECT_EQ(tray.selected(), rowIds()[120]);

    tray.move(1);
    tray.showMore();
    tray.select(rowIds().last());
    ASSERT_EQ(tray.historyRows().size(), 300);
    tray.move(1);
    EXPECT_EQ(tray.selected(), rowIds()[299]);
}

TEST_F(TrayViewTest, ReturnPastesTheSelectedItemOrElseTheFirst)
{
    const QList<Clip> items = numberedItems(3);
    TrayView& tray = open(items);
    tray.select(items[2].id);
    EXPECT_TRUE(tray.handleKey(Qt::Key_Return, QStringLiteral("\r"), {}));
    // An id that no row has makes copySelected() take the first row. It goes through the same
    // paste action as Return, so both land in log.pasted.
    tray.select(QStringLiteral("missing"));
    tray.copySelected();
    ASSERT_EQ(log.pasted.size(), 2);
    EXPECT_EQ(log.pasted[0].id, items[2].id);
    EXPECT_EQ(log.pasted[1].id, items[0].id);

    // The hidden Ctrl+C shortcut copies the selected item instead, but not from the search field.
    tray.select(items[1].id);
    EXPECT_TRUE(tray.copyShortcutEnabled());
    tray.copyShortcut();
    ASSERT_EQ(log.copied.size(), 1);
    EXPECT_EQ(log.copied[0].id, items[1].id);
    // While the search field has the keys, Return and Ctrl+C are left for it, and the paste count
    // stays at 2.
    tray.browser().setSearching(true);
    EXPECT_FALSE(tray.copyShortcutEnabled());
    EXPECT_FALSE(tray.handleKey(Qt::Key_Return, QStringLiteral("\r"), {}));
    EXPECT_EQ(log.pasted.size(), 2);
}

TEST_F(TrayViewTest, TypingStartsAFreshSearchAndEscapeClosesTheSearchThenThePanel)
{
    TrayView& tray = open();
    // Set beforehand on purpose: the letter typed later must replace it, giving "I" and not
    // "oldI".
    tray.browser().setSearch(QStringLiteral("old"));

    struct Key {
        int key;
        QString text;
        Qt::KeyboardModifiers modifiers;
        bool handled;
    };
    // None of these may start a search: punctuation, a space, a letter with Ctrl, Meta or Alt
    // held, or a key without text.
    const QList<Key> ignored{{Qt::Key_Period, QStringLiteral("."), {}, false},
                             {Qt::Key_Space, QStringLiteral(" "), {}, false},
                             {Qt::Key_A, QStringLiteral("a"), Qt::ControlModifier, false},
                             {Qt::Key_A, QStringLiteral("a"), Qt::MetaModifier, false},
                             {Qt::Key_A, QStringLiteral("a"), Qt::AltModifier, false},
                             {Qt::Key_Up, QString(), {}, false}};
    for (const Key& key : ignored) {
        EXPECT_EQ(tray.handleKey(key.key, key.text, key.modifiers), key.handled) << key.text.toStdString();
    }
    EXPECT_EQ(tray.browser().search(), QStringLiteral("old"));

    EXPECT_TRUE(tray.handleKey(Qt::Key_I, QStringLiteral("I"), Qt::ShiftModifier));
    EXPECT_EQ(tray.browser().search(), QStringLiteral("I"));
    EXPECT_TRUE(tray.browser().searchVisible());
    // The field shows at once but takes the focus in a later turn of the event loop, hence the
    // wait on the next line.
    EXPECT_FALSE(tray.browser().searching());
    spinUntil([&] { return tray.browser().searching(); });
    // Letters typed into the field belong to the field.
    EXPECT_FALSE(tray.handleKey(Qt::Key_T, QStringLiteral("t"), {}));

    // The first Escape empties and hides the field; only with the field gone does the next one
    // dismiss the panel.
    EXPECT_TRUE(tray.handleKey(Qt::Key_Escape, QString(), {}));
    EXPECT_EQ(tray.browser().search(), QString());
    EXPECT_FALSE(tray.browser().searchVisible());
    EXPECT_FALSE(tray.browser().searching());
    EXPECT_EQ(log.dismissed, 0);
    tray.escape();
    EXPECT_EQ(log.dismissed, 1);
}

TEST_F(TrayViewTest, EscapeClearsAnOpenSearchBeforeItHidesThePanel)
{
    TrayView& tray = open();
    const QList<std::pair<const char*, std::function<void()>>> searches{
        {"typed", [&] { tray.handleKey(Qt::Key_W, QStringLiteral("w"), {}); }},
        {"opened with the search button", [&] { tray.showSearchField(); }},
    };
    for (const auto& [name, openSearch] : searches) {
        SCOPED_TRACE(name);
        openSearch();
        const int dismissed = log.dismissed;
        EXPECT_TRUE(tray.handleKey(Qt::Key_Escape, QString(), {}));
        EXPECT_EQ(tray.browser().search(), QString());
        EXPECT_FALSE(tray.browser().searchVisible());
        EXPECT_EQ(log.dismissed, dismissed) << "the panel stays";
        EXPECT_TRUE(tray.handleKey(Qt::Key_Escape, QString(), {}));
        EXPECT_EQ(log.dismissed, dismissed + 1);
        QCoreApplication::processEvents(); // the field's queued focus request
        // Comes after the events: the queued request may have turned searching on again, which
        // would leak into the next round.
        tray.browser().setSearching(false);
    }
}

// Filters and a search text the hidden field holds stay for the next showing, as the rest of the view does;
// the header names them all, and clearing them empties the hidden text but not a shown field's.
TEST_F(TrayViewTest, WithTheFieldHiddenEscapeHidesThePanelAndWhatStillFiltersIsNamed)
{
    TrayView& tray = open();
    EXPECT_EQ(tray.activeFilters(), QString());
    // inbox() sets the kind and the text but leaves the field hidden, so both have to be named in
    // the header.
    tray.inbox();
    EXPECT_EQ(tray.activeFilters(), QStringLiteral("File · “to:me”"));
    EXPECT_TRUE(tray.handleKey(Qt::Key_Escape, QString(), {}));
    EXPECT_EQ(log.dismissed, 1);
    EXPECT_EQ(tray.browser().search(), QStringLiteral("to:me"));

    tray.hide();
    tray.show();
    settle();
    EXPECT_EQ(tray.browser().searchKind(), QStringLiteral("File"));
    EXPECT_EQ(tray.activeFilters(), QStringLiteral("File · “to:me”"));

    tray.browser().setSearchDays(7);
    tray.showSearchField();
    EXPECT_EQ(tray.activeFilters(), QStringLiteral("File · Last 7 days")) << "the field shows its own text";
    // The field is shown here, so only the kind and the days are cleared and its text stays.
    tray.clearFilters();
    EXPECT_EQ(tray.activeFilters(), QString());
    EXPECT_EQ(tray.browser().search(), QStringLiteral("to:me"));

    tray.escape();
    EXPECT_EQ(log.dismissed, 1) << "the shown field closes first";
    // This puts the text back behind a hidden field, so clearing now takes it too, and all 3 items
    // return.
    tray.inbox();
    tray.clearFilters();
    EXPECT_EQ(tray.browser().search(), QString());
    EXPECT_EQ(tray.browser().searchKind(), QStringLiteral("All"));
    settle();
    EXPECT_EQ(rowIds().size(), 3);
}

TEST_F(TrayViewTest, EveryShowingStartsOnTheFirstRowHoweverTheRowsArrive)
{
    const QList<Clip> items = numberedItems(3);
    TrayView& tray = open(items);
    tray.move(2);
    EXPECT_EQ(tray.selected(), items[2].id);
    tray.hide();
    tray.show();
    settle();
    EXPECT_EQ(tray.selected(), items[0].id);

    // A row that arrives ahead of the first one (a newer item, a file card) takes the selection along
    // while the user has not moved it.
    Clip newer = items[2];
    newer.created = items[0].created + 10;
    // The selection is still the automatic one, so it goes to the new first row rather than
    // staying with items[0].
    ASSERT_TRUE(runUntilDone(writeRecord(store(), newer)));
    settle();
    EXPECT_EQ(rowIds().first(), items[2].id);
    EXPECT_EQ(tray.selected(), items[2].id);

    // Once moved, the selection stays with its item.
    tray.move(1);
    // The move went from items[2] in row 0 to items[0] in row 1. When items[1] then comes in
    // ahead, items[0] slides to row 2 and keeps the selection.
    const std::optional<QString> chosen = tray.selected();
    Clip newest = items[1];
    newest.created = items[0].created + 20;
    ASSERT_TRUE(runUntilDone(writeRecord(store(), newest)));
    settle();
    EXPECT_EQ(tray.selected(), chosen);
}

TEST_F(TrayViewTest, ASuccessInASheetClearsTheRefusalItFollows)
{
    TrayView& tray = open();
    tray.openCategorySheet();
    // No record has this name; it is refused as the name of the built-in Useful view, whatever its
    // case.
    tray.browser().setCategoryName(QStringLiteral("useful"));
    tray.browser().addCategory();
    awaitWrites();
    ASSERT_EQ(store().library().error(), QStringLiteral("A category with that name already exists."));
    tray.browser().setCategoryName(QStringLiteral("Work"));
    tray.browser().addCategory();
    awaitWrites();
    EXPECT_FALSE(tray.browser().categorySheet());
    EXPECT_EQ(store().library().error(), std::nullopt);
    EXPECT_EQ(tray.alertText(), std::nullopt);

    tray.startRename(store().library().clips()[0]);
    // 121 characters, one over the limit of 120.
    tray.setItemTitle(QString(121, QLatin1Char('t')));
    tray.saveRename();
    awaitWrites();
    ASSERT_TRUE(store().library().error());
    tray.setItemTitle(QStringLiteral("Home"));
    tray.saveRename();
    awaitWrites();
    EXPECT_FALSE(tray.renaming());
    EXPECT_EQ(tray.alertText(), std::nullopt);
}

// An error that something else raises while a sheet is up is not the sheet's to answer: it stays and the
// alert shows it once the sheet has closed, after a cancel and also after the sheet's own write went through
// (which clears the store's error, the refusal shown before with it, as it lands; the error here comes
// right after, as a sync pass's might).
TEST_F(TrayViewTest, AnErrorRaisedWhileASheetIsUpOutlastsTheSheetsSuccess)
{
    TrayView& tray = open();
    const QString elsewhere = QStringLiteral("Sync failed. Check your connection.");
    // Each sheet is driven the same way: openWithARefusal leaves it open with an error of its own
    // in the store, and succeed starts a write that will close it.
    struct Sheet {
        const char* name;
        std::function<void()> openWithARefusal;
        std::function<void()> succeed;
        std::function<bool()> isOpen;
    };
    const QList<Sheet> sheets{
        {"new category",
         [&] {
             tray.openCategorySheet();
             tray.browser().setCategoryName(QStringLiteral("Vault"));
             tray.browser().addCategory();
         },
         [&] {
             tray.browser().setCategoryName(QStringLiteral("Recipes"));
             tray.browser().addCategory();
         },
         [&] { return tray.browser().categorySheet(); }},
        {"rename",
         [&] {
             tray.startRename(store().library().clips()[0]);
             tray.setItemTitle(QString(121, QLatin1Char('t')));
             tray.saveRename();
         },
         [&] {
             tray.setItemTitle(QStringLiteral("Home"));
             tray.saveRename();
         },
         [&] { return tray.renaming().has_value(); }},
    };
    for (const Sheet& sheet : sheets) {
        SCOPED_TRACE(sheet.name);
        sheet.openWithARefusal();
        awaitWrites();
        ASSERT_TRUE(store().library().error());
        {
            // Owns the connection: leaving the block cuts it, or the acknowledgement at the end of
            // the round would raise the error once more.
            QObject raiser;
            QObject::connect(&store().library(), &Library::errorChanged, &raiser, [&] {
                // Acts only when the error has just been cleared, the moment the sheet's write
                // lands. Setting the error can bring the signal again; the condition is then
                // false, which ends the chain.
                if (!store().library().error()) {
                    store().library().setError(elsewhere);
                }
            });
            sheet.succeed();
            EXPECT_EQ(tray.alertText(), std::nullopt) << "the sheet shows it meanwhile";
            awaitWrites();
            spinUntil([&] { return !sheet.isOpen(); });
        }
        EXPECT_EQ(store().library().error(), elsewhere);
        EXPECT_EQ(tray.alertText(), elsewhere);
        // Clears the error for the next sheet, which must start with only its own refusal.
        tray.browser().acknowledgeAlert();
    }
}

TEST_F(TrayViewTest, TheAlertShowsOverTheCollectionComposerButWaitsForTheOtherSheets)
{
    TrayView& tray = open();
    tray.shareCollection();
    store().library().setError(QStringLiteral("Could not publish the collection."));
    EXPECT_EQ(tray.alertText(), QStringLiteral("Could not publish the collection."));
    tray.closeCollectionComposer();
    tray.openCategorySheet();
    store().library().setError(QStringLiteral("Could not publish the collection."));
    EXPECT_EQ(tray.alertText(), std::nullopt);
}

TEST_F(TrayViewTest, NoKeyIsHandledWhileASheetOrRequestIsUp)
{
    TrayView& tray = open();
    const QList<std::function<void()>> openers{
        [&] { tray.browser().openSyncDetails(); },
        [&] { tray.openCategorySheet(); },
        [&] { tray.startRename(store().library().clips()[0]); },
    };
    // Matches openers by position: closers[i] undoes openers[i].
    const QList<std::function<void()>> closers{
        [&] { tray.browser().setSyncDetails(false); },
        [&] { tray.browser().cancelCategorySheet(); },
        [&] { tray.cancelRename(); },
    };
    for (qsizetype i = 0; i < openers.size(); ++i) {
        openers[i]();
        // Escape, Return and a letter each do something when no sheet is up, so a false for them
        // comes from the sheet.
        for (int key : {int(Qt::Key_Escape), int(Qt::Key_Return), int(Qt::Key_Right), int(Qt::Key_A)}) {
            EXPECT_FALSE(tray.handleKey(key, key == Qt::Key_A ? QStringLiteral("a") : QString(), {})) << i;
        }
        EXPECT_FALSE(tray.copyShortcutEnabled());
        closers[i]();
        EXPECT_TRUE(tray.keysEnabled());
    }
    EXPECT_EQ(log.dismissed, 0);
    EXPECT_TRUE(log.pasted.isEmpty());
}

TEST_F(TrayViewTest, TabsSwitchViewsLockTheVaultAndKeepTheFilters)
{
    Clip work = categoryRecord(QStringLiteral("Work"));
    QList<Clip> items = numberedItems(3);
    // Item 1 is only pinned, while item 2 is pinned and filed under Work, so the Useful view has
    // two rows and the category one.
    items[1].pinned = true;
    items[2].pinned = true;
    items[2].categoryID() = work.id;
    TrayView& tray = open(items + QList<Clip>{work});
    tray.browser().setSearchKind(QStringLiteral("Text"));
    tray.browser().setSearch(QStringLiteral("item"));
    settle();

    tray.selectUseful();
    EXPECT_EQ(tray.browser().search(), QString());
    EXPECT_EQ(tray.browser().searchKind(), QStringLiteral("Text"));
    EXPECT_EQ(tray.selected(), items[0].id); // the first item of the view being left, until the rows arrive
    settle();
    EXPECT_EQ(rowIds(), (QStringList{items[1].id, items[2].id}));
    EXPECT_EQ(tray.selected(), items[1].id);

    tray.selectCategory(work.id);
    settle();
    EXPECT_EQ(rowIds(), QStringList{items[2].id});
    const QList<TrayTab> tabs = tray.tabs();
    // Three fixed tabs, then one for the single category, at index 3.
    ASSERT_EQ(tabs.size(), 4);
    EXPECT_FALSE(tabs[1].active); // Useful is not drawn active while a chip is chosen
    EXPECT_TRUE(tabs[3].active);
    EXPECT_EQ(tabs[3].title, QStringLiteral("Work"));

    // Deleting the chosen category leaves the Useful view, where its item now is, pinned.
    tray.browser().deleteCategory(work);
    settle();
    // The view has to let go of the id, or it would go on filtering by a category that no longer
    // exists.
    EXPECT_EQ(tray.browser().categoryID(), std::nullopt);
    EXPECT_TRUE(tray.browser().pinnedOnly());
    EXPECT_EQ(rowIds(), (QStringList{items[1].id, items[2].id}));
}

TEST_F(TrayViewTest, TheVaultViewShowsNothingWhileLockedAndItsItemsOnceOpen)
{
    TrayView& tray = open();
    // Unlocking is a task of its own, so the placeholder is seen first and the open Vault only
    // after a wait.
    tray.selectVault();
    EXPECT_EQ(tray.region(), TrayView::Region::LockedVault);
    spinUntil([&] { return store().vault().unlocked(); });
    settle();
    EXPECT_EQ(tray.region(), TrayView::Region::Empty);
    EXPECT_EQ(tray.emptyState().title, QStringLiteral("Copy something to start your history"));
    const QList<TrayTab> tabs = tray.tabs();
    // An open Vault adds a tab for locking after the three fixed ones; there are no categories
    // here.
    ASSERT_EQ(tabs.size(), 4);
    EXPECT_EQ(tabs[2].symbol, QStringLiteral("lock.open.fill"));
    EXPECT_EQ(tabs[3].kind, TrayTab::Kind::Lock);

    ASSERT_TRUE(runUntilDone(store().edits().moveToVault(store().library().clips()[0])));
    settle();
    ASSERT_EQ(tray.items().size(), 1);
    EXPECT_TRUE(tray.visibleFiles().isEmpty());

    // Locking keeps the Vault view, shows the placeholder even though the model may still hold rows, and
    // clears the search text, the selection and an open rename.
    tray.browser().setSearch(QStringLiteral("item"));
    tray.startRename(tray.items()[0]);
    tray.browser().lockVault();
    EXPECT_TRUE(tray.browser().vaultSelected());
    EXPECT_EQ(tray.region(), TrayView::Region::LockedVault);
    EXPECT_TRUE(tray.historyRows().isEmpty());
    EXPECT_EQ(tray.browser().search(), QString());
    EXPECT_EQ(tray.renaming(), std::nullopt);
    EXPECT_EQ(tray.selected(), std::nullopt);
    EXPECT_EQ(tray.tabs().size(), 3);
}

TEST_F(TrayViewTest, EmptyStatesSayWhyThereAreNoCards)
{
    // arrange puts the opened panel into the state to test; paired goes to open(). The last value
    // of the expected state is true only in the case without pairing.
    struct Case {
        std::function<void(TrayView&)> arrange;
        bool paired;
        TrayEmptyState expected;
    };
    const QString history = QStringLiteral("Copy something to start your history");
    const QString pins = QStringLiteral("Pin useful items to keep them close");
    const QList<Case> cases{
        {[](TrayView&) {}, true, {QStringLiteral("doc.on.clipboard"), history, false}},
        {[](TrayView&) {}, false, {QStringLiteral("doc.on.clipboard"), history, true}},
        {[](TrayView& tray) { tray.selectUseful(); }, true, {QStringLiteral("pin"), pins, false}},
        // An empty category reads as the Useful view does: pinning or moving an item is what fills both.
        {[](TrayView& tray) { tray.selectCategory(tray.store().library().categories().first().id); },
         true,
         {QStringLiteral("pin"), pins, false}},
        {[](TrayView& tray) { tray.browser().setSearch(QStringLiteral("zzz")); },
         true,
         {QStringLiteral("doc.on.clipboard"), QStringLiteral("No matching items"), false}},
        {[](TrayView& tray) {
             tray.selectUseful();
             // A single blank already counts as a search and gives the no-match title, yet the
             // symbol stays that of the Useful view.
             tray.browser().setSearch(QStringLiteral(" "));
         },
         true,
         {QStringLiteral("pin"), QStringLiteral("No matching items"), false}},
        {[](TrayView& tray) { tray.browser().setSearchKind(QStringLiteral("Image")); },
         true,
         {QStringLiteral("doc.on.clipboard"), history, false}},
    };
    for (const Case& c : cases) {
        // The store holds a category but no clips, so the views are empty for want of items, and
        // the category id can be read back from the library.
        TrayView& tray = open({categoryRecord(QStringLiteral("Work"))}, c.paired);
        c.arrange(tray);
        settle();
        EXPECT_EQ(tray.region(), TrayView::Region::Empty);
        // The last case shows that a kind filter alone does not count as a search: the plain
        // history title stays.
        EXPECT_EQ(tray.emptyState(), c.expected) << c.expected.title.toStdString();
    }
}

TEST_F(TrayViewTest, TheCredentialScanReportsOrOpensItsSheet)
{
    const QString token = QStringLiteral("ghp_") + QString(36, QLatin1Char('a'));
    // Each text is the token followed by its number, 41 characters that differ in the last one, so
    // the three are separate findings.
    QList<Clip> three = numberedItems(3, token);
    struct Case {
        int findings;
        bool paired;
        std::optional<QString> error;
    };
    // An error text and an open sheet exclude each other; here the sheet opens only for 3 findings
    // on a paired device. One finding takes the singular wording.
    const QList<Case> cases{
        {0, true, QStringLiteral("No items in your clipboard history look like credentials.")},
        {0, false, QStringLiteral("No items in your clipboard history look like credentials.")},
        {1, false,
         QStringLiteral(
             "1 item in your history looks like a credential, but this device has no Vault yet. Sign in "
             "to protect it.")},
        {2, false,
         QStringLiteral(
             "2 items in your history look like credentials, but this device has no Vault yet. Sign "
             "in to protect them.")},
        {3, false,
         QStringLiteral(
             "3 items in your history look like credentials, but this device has no Vault yet. Sign "
             "in to protect them.")},
        {3, true, std::nullopt},
    };
    for (const Case& c : cases) {
        // One ordinary item is added each time, so a count that took in every clip would come out
        // one too high.
        TrayView& tray = open(three.mid(0, c.findings) + numberedItems(1), c.paired);
        tray.scanForCredentials();
        EXPECT_EQ(store().library().error(), c.error);
        EXPECT_EQ(tray.scanFindings().has_value(), !c.error.has_value());
        // Holds for the unpaired cases as well: the findings are ticked even though no sheet
        // opens.
        EXPECT_EQ(tray.scanSelection().size(), c.findings);
    }
    // The sheet's title, whose number agrees with its verb and noun.
    EXPECT_EQ(TrayView::scanTitle(0), QStringLiteral("0 items look like credentials"));
    EXPECT_EQ(TrayView::scanTitle(1), QStringLiteral("1 item looks like a credential"));
    EXPECT_EQ(TrayView::scanTitle(2), QStringLiteral("2 items look like credentials"));
    EXPECT_EQ(view->scanMoveTitle(), QStringLiteral("Move 3 to Vault"));
}

TEST_F(TrayViewTest, MovingTickedFindingsClosesTheSheetAndLeavesTheVaultLocked)
{
    const QString token = QStringLiteral("ghp_") + QString(36, QLatin1Char('b'));
    TrayView& tray = open(numberedItems(2, token));
    tray.scanForCredentials();
    tray.setFindingTicked(tray.scanFindings()->at(1).id, false);
    EXPECT_EQ(tray.scanMoveTitle(), QStringLiteral("Move 1 to Vault"));

    // The closed gate stops the move midway, which makes the working title visible; opening it
    // lets the move end.
    vault->gate->opened = false;
    tray.moveTickedToVault();
    EXPECT_EQ(tray.scanMoveTitle(), QStringLiteral("Moving…"));
    vault->gate->open();
    spinUntil([&] { return !tray.scanFindings(); });
    EXPECT_FALSE(store().vault().unlocked());
    EXPECT_EQ(store().library().clips().size(), 1);
}

TEST_F(TrayViewTest, AMoveStartedBeforeCancelDoesNotCloseTheNextScanSheet)
{
    const QString token = QStringLiteral("ghp_") + QString(36, QLatin1Char('c'));
    TrayView& tray = open(numberedItems(2, token));
    tray.scanForCredentials();
    tray.setFindingTicked(tray.scanFindings()->at(1).id, false);
    vault->gate->opened = false;
    tray.moveTickedToVault();
    // Makes sure that the first move has reached the gate; a cancel before that would test
    // something else.
    spinUntil([&] { return vault->gate->arrivals == 1; });

    tray.closeScan();
    // The first move is still held, so the scan has findings again and gives the new sheet its own
    // state, which is not working.
    tray.scanForCredentials();
    ASSERT_TRUE(tray.scanFindings());
    EXPECT_FALSE(tray.scanWorking());
    vault->gate->open();
    // Closing the sheet did not call the move off: it still takes one of the two items and locks
    // the Vault.
    spinUntil([&] { return store().library().clips().size() == 1; });
    spinUntil([&] { return !store().vault().unlocked(); });
    EXPECT_TRUE(tray.scanFindings().has_value());
}

// Changes started from the panel are the store's: the panel going while they wait for their turn or while a
// checkpoint is written loses none of them, nor their publishing, nor the Vault's lock after a move.
TEST_F(TrayViewTest, ChangesStartedFromThePanelFinishWhenThePanelGoesMidWrite)
{
    // waitingForTheirTurn keeps the changes queued behind a write lock; writing lets a checkpoint
    // begin before the panel goes.
    enum class Moment { waitingForTheirTurn, writing };
    for (const Moment moment : {Moment::waitingForTheirTurn, Moment::writing}) {
        SCOPED_TRACE(int(moment));
        const QString token = QStringLiteral("ghp_") + QString(36, QLatin1Char('d'));
        TrayView& tray = open(numberedItems(2, token));
        tray.scanForCredentials();
        const QString moved = tray.scanFindings()->at(0).id;
        const QString kept = tray.scanFindings()->at(1).id;
        // With kept unticked, one of the two findings moves to the Vault and the other stays to be
        // renamed.
        tray.setFindingTicked(kept, false);

        std::shared_ptr<detail::Outcome<AsyncMutex::Guard>> held;
        if (moment == Moment::waitingForTheirTurn) {
            // The test takes the store's write lock itself and keeps it in held, so the three
            // changes below can start but not write.
            held = startTask(ClipboardStoreTestAccess::lockWrites(store()));
            spinUntil([&] { return held->isSet(); });
        }
        const qint64 checkpoints = ClipboardStoreTestAccess::checkpoints(store());
        tray.moveTickedToVault();
        tray.openCategorySheet();
        tray.browser().setCategoryName(QStringLiteral("Recipes"));
        tray.browser().addCategory();
        const auto keptItem =
            std::find_if(store().library().clips().cbegin(), store().library().clips().cend(),
                         [&](const Clip& item) { return item.id == kept; });
        ASSERT_NE(keptItem, store().library().clips().cend());
        tray.startRename(*keptItem);
        tray.setItemTitle(QStringLiteral("Home"));
        tray.saveRename();
        if (moment == Moment::writing) {
            spinUntil([&] { return ClipboardStoreTestAccess::checkpoints(store()) > checkpoints; });
        } else {
            QCoreApplication::processEvents();
            QCoreApplication::processEvents(); // each change waits for the lock
        }
        // The order matters: the panel goes first and the lock second, so that in the waiting case
        // no change has run while the panel was there. In the writing case held is empty and its
        // reset does nothing.
        view.reset();
        held.reset();

        // One new category and one clip left of two mean that the category and the move have
        // landed; awaitWrites() then covers the rename.
        spinUntil([&] {
            return store().library().categories().size() == 1 && store().library().clips().size() == 1;
        });
        awaitWrites();
        EXPECT_EQ(store().library().categories().at(0).text, QStringLiteral("Recipes"));
        EXPECT_EQ(store().library().clips().at(0).id, kept);
        EXPECT_EQ(store().library().clips().at(0).title(), QStringLiteral("Home"));
        EXPECT_TRUE(vault->library().pending.size() >= 3); // every change was queued for the relay
        // The test opens the Vault to read it only after the move has locked it; otherwise a lock
        // left out would go unnoticed.
        spinUntil([&] { return vault->isLocked(); });
        ASSERT_TRUE(vault->unlock());
        ASSERT_EQ(store().vault().clips().size(), 1);
        EXPECT_EQ(store().vault().clips().at(0).id, moved);
        store().vault().lock();

        // The write path is free again: a later change lands as well.
        EXPECT_TRUE(runUntilDone(store().edits().pin(store().library().clips().at(0))));
        EXPECT_TRUE(store().library().clips().at(0).pinned);
    }
}

TEST_F(TrayViewTest, NewCategorySheetRefusesBadNamesAndSwitchesToTheNewCategory)
{
    TrayView& tray = open({categoryRecord(QStringLiteral("Work"))});
    tray.browser().addCategory(); // no sheet: nothing is created
    EXPECT_EQ(store().library().categories().size(), 1);

    tray.openCategorySheet();
    // Names are compared trimmed and without regard to case: blanks leave nothing, uSEFUL meets
    // the built-in view and work meets the planted Work.
    const QList<QPair<QString, QString>> refused{
        {QStringLiteral("   "), QStringLiteral("Choose a category name between 1 and 64 characters.")},
        {QStringLiteral("uSEFUL"), QStringLiteral("A category with that name already exists.")},
        {QStringLiteral("work"), QStringLiteral("A category with that name already exists.")},
    };
    for (const auto& [name, error] : refused) {
        tray.browser().setCategoryName(name);
        tray.browser().addCategory();
        awaitWrites();
        EXPECT_TRUE(tray.browser().categorySheet());
        EXPECT_EQ(store().library().error(), error);
        EXPECT_EQ(tray.alertText(), std::nullopt); // shown in the sheet, not in the alert
    }

    // Cancelling does not clear the error: the last refusal moves to the alert and stays until
    // acknowledged.
    tray.browser().cancelCategorySheet();
    EXPECT_EQ(tray.alertText(), refused.last().second);
    tray.browser().acknowledgeAlert();
    EXPECT_EQ(tray.alertText(), std::nullopt);

    tray.openCategorySheet();
    // The sheet opens fresh, with an empty name although "work" was entered before, and with
    // keeping items as the default.
    EXPECT_EQ(tray.browser().categoryName(), QString());
    EXPECT_TRUE(tray.browser().categoryKeepsItems());
    tray.browser().setCategoryName(QStringLiteral(" Recipes "));
    // Set against the default, so the false found in the record below must come from here.
    tray.browser().setCategoryKeepsItems(false);
    tray.browser().addCategory();
    awaitWrites();
    EXPECT_FALSE(tray.browser().categorySheet());
    EXPECT_EQ(tray.browser().categoryName(), QString());
    EXPECT_EQ(tray.selected(), std::nullopt);
    EXPECT_TRUE(tray.browser().pinnedOnly());
    const auto created =
        std::find_if(store().library().categories().begin(), store().library().categories().end(),
                     [](const Clip& c) { return c.text == QStringLiteral("Recipes"); });
    ASSERT_NE(created, store().library().categories().end());
    EXPECT_EQ(tray.browser().categoryID(), created->id);
    EXPECT_EQ(created->keepForever, false);
    EXPECT_EQ(TrayView::retentionTitles(*created), (QStringList{QStringLiteral("✓ Remove oldest when full"),
                                                                QStringLiteral("Keep indefinitely")}));
    // A category that has no value for keepForever reads as kept indefinitely.
    EXPECT_EQ(
        TrayView::retentionTitles(categoryRecord(QStringLiteral("x"))),
        (QStringList{QStringLiteral("Remove oldest when full"), QStringLiteral("✓ Keep indefinitely")}));
}

TEST_F(TrayViewTest, RenameSavesATrimmedTitleAndKeepsTheSheetOnARefusal)
{
    TrayView& tray = open(numberedItems(1));
    const Clip item = store().library().clips()[0];
    tray.startRename(item);
    tray.setItemTitle(QString(121, QLatin1Char('t')));
    tray.saveRename();
    awaitWrites();
    // A refusal must not close the sheet, or the typed title would be lost.
    EXPECT_TRUE(tray.renaming());
    EXPECT_EQ(store().library().error(), QStringLiteral("Keep the title within 120 characters."));

    tray.setItemTitle(QStringLiteral("  Home  "));
    tray.saveRename();
    awaitWrites();
    EXPECT_FALSE(tray.renaming());
    EXPECT_EQ(store().library().clips()[0].title(), QStringLiteral("Home"));

    tray.startRename(store().library().clips()[0]);
    EXPECT_EQ(tray.itemTitle(), QStringLiteral("Home"));
    // An empty title is no refusal: it removes the title, so the record ends with none rather than
    // an empty one.
    tray.setItemTitle(QString());
    tray.saveRename();
    awaitWrites();
    EXPECT_FALSE(tray.renaming());
    EXPECT_EQ(store().library().clips()[0].title(), std::nullopt);
}

TEST_F(TrayViewTest, TheStatusLineAndOptionsFollowTheStore)
{
    TrayView& tray = open();
    EXPECT_EQ(tray.accountLine(), QStringLiteral("Local clipboard"));
    EXPECT_EQ(tray.browser().statusLine(), QStringLiteral("Paused"));
    EXPECT_EQ(tray.pauseTitle(), QStringLiteral("Resume capture and sync"));
    tray.togglePaused();
    // While not paused, the line passes the library's own status on, whatever it says.
    EXPECT_EQ(tray.browser().statusLine(), store().library().status());
    EXPECT_EQ(tray.pauseTitle(), QStringLiteral("Pause capture and sync"));
    tray.togglePaused();
    EXPECT_TRUE(store().library().paused());

    // Leaving the history for sync details, Settings or the Files window locks an open Vault first.
    ASSERT_TRUE(vault->unlock());
    tray.browser().openSyncDetails();
    EXPECT_FALSE(store().vault().unlocked());
    EXPECT_TRUE(tray.browser().syncDetails());
    tray.browser().setSyncDetails(false);
    // Each way out is tried with the Vault open, and the one before has locked it, so it is
    // unlocked anew.
    ASSERT_TRUE(vault->unlock());
    tray.browser().openSettings();
    EXPECT_FALSE(store().vault().unlocked());
    EXPECT_EQ(log.settingsShown, 1);
    // The request is used up once Settings has been shown, so it does not linger to be acted on
    // again.
    EXPECT_FALSE(tray.browser().settingsRequested());
    ASSERT_TRUE(vault->unlock());
    tray.browser().openFiles();
    EXPECT_FALSE(store().vault().unlocked());
    EXPECT_EQ(filesShown, 1);
}

TEST_F(TrayViewTest, InboxShowsReceivedFilesWithoutOpeningTheSearchField)
{
    TrayView& tray = open();
    // Set so that the reset to 0 by inbox() can be seen; left in place it could hide older
    // received files.
    tray.browser().setSearchDays(7);
    tray.selectVault();
    spinUntil([&] { return store().vault().unlocked(); });
    tray.inbox();
    EXPECT_FALSE(store().vault().unlocked());
    EXPECT_FALSE(tray.browser().vaultSelected());
    EXPECT_EQ(tray.browser().search(), QStringLiteral("to:me"));
    EXPECT_EQ(tray.browser().searchKind(), QStringLiteral("File"));
    EXPECT_EQ(tray.browser().searchDays(), 0);
    EXPECT_FALSE(tray.browser().searchVisible());
}

TEST_F(TrayViewTest, ShareCollectionLocksTheVaultAndHoldsTheKeysUntilTheSheetCloses)
{
    TrayView& tray = open();
    tray.selectVault();
    spinUntil([&] { return store().vault().unlocked(); });
    tray.shareCollection();
    EXPECT_FALSE(store().vault().unlocked());
    EXPECT_TRUE(tray.collectionComposer());
    // The composer counts as up although its factory gave no dialog, and it holds the keys until
    // it is closed.
    EXPECT_FALSE(tray.keysEnabled());
    tray.closeCollectionComposer();
    EXPECT_FALSE(tray.collectionComposer());
    EXPECT_TRUE(tray.keysEnabled());
}

} // namespace
} // namespace quorvel
