// The library screen's sections, categories, header and toolbar menu.

#include "LibraryTestSupport.h"

namespace quorvel {
namespace {

using LibrarySectionsTest = LibraryFixture;

QStringList titles(const QList<LibraryMenuEntry>& entries)
{
    QStringList list;
    for (const LibraryMenuEntry& entry : entries) {
        list.append(entry.title);
    }
    return list;
}

TEST_F(LibrarySectionsTest, TheNewCategorySheetRefusesBadNamesAndShowsTheNewCategoryAtOnce)
{
    LibraryView& screen = open();
    // A leftover message is planted so that the check after opening the sheet proves it was
    // cleared.
    store().library().setError(QStringLiteral("an old message"));
    screen.openCategorySheet();
    EXPECT_TRUE(screen.browser().categorySheet());
    EXPECT_EQ(store().library().error(), std::nullopt) << "the sheet starts clean";
    EXPECT_TRUE(screen.browser().categoryKeepsItems());

    // An empty name falls below the minimum of one character. The lower-case "useful" is refused
    // although no category has been added yet, so the comparison ignores case and covers the
    // built-in Useful section.
    const struct {
        QString name;
        QString error;
    } refused[] = {
        {QString(), QStringLiteral("Choose a category name between 1 and 64 characters.")},
        {QStringLiteral("useful"), QStringLiteral("A category with that name already exists.")},
    };
    for (const auto& c : refused) {
        screen.browser().setCategoryName(c.name);
        screen.browser().addCategory();
        awaitWrites();
        // A refusal keeps the sheet open, so the name can be corrected in place.
        EXPECT_TRUE(screen.browser().categorySheet()) << c.name.toStdString();
        EXPECT_EQ(store().library().error(), c.error) << c.name.toStdString();
        EXPECT_EQ(screen.browser().alertText(), std::nullopt) << "the sheet shows it, not the alert";
    }

    screen.browser().setCategoryName(QStringLiteral("Recipes"));
    screen.browser().setCategoryKeepsItems(false);
    screen.browser().addCategory();
    awaitWrites();
    settle();
    EXPECT_FALSE(screen.browser().categorySheet());
    // Exactly one category also proves that neither refused attempt stored anything, and it makes
    // the index below valid.
    ASSERT_EQ(store().library().categories().size(), 1);
    EXPECT_EQ(screen.browser().categoryID(), store().library().categories()[0].id);
    // A chosen category narrows the Useful items, so the pinned filter is on together with the
    // category.
    EXPECT_TRUE(screen.browser().pinnedOnly());
    EXPECT_EQ(screen.sectionTitle(), QStringLiteral("Recipes"));
    EXPECT_EQ(screen.content(), LibraryView::Content::Empty);
    EXPECT_EQ(screen.emptyState().title, QStringLiteral("Save useful items here"));
    EXPECT_EQ(screen.sections().last().title, QStringLiteral("Recipes"));
}

TEST_F(LibrarySectionsTest, TheMenuOffersTheChosenCategorysRetentionAndDeletion)
{
    const Clip keeps = categoryRecord(QStringLiteral("Work"));
    LibraryView& screen = open({keeps, numberedItems(1)[0]});
    // These five entries are there with or without a chosen category. The category's own three
    // follow them, at indices 5 to 7.
    const QStringList always{QStringLiteral("Share collection"), QStringLiteral("Inbox"),
                             QStringLiteral("Files"), QStringLiteral("Settings & account"),
                             QStringLiteral("Sync now")};
    EXPECT_EQ(titles(screen.menuEntries()), always);

    screen.selectCategory(keeps.id);
    settle();
    const QStringList withCategory{QStringLiteral("Remove oldest when full"),
                                   QStringLiteral("✓ Keep indefinitely"), QStringLiteral("Delete category")};
    EXPECT_EQ(titles(screen.menuEntries()), always + withCategory);
    // Moves the check mark from "Keep indefinitely" to "Remove oldest when full". The category
    // must stay selected, as the deletion below dereferences selectedCategory() again.
    screen.browser().setCategoryRetention(*screen.selectedCategory(), false);
    awaitWrites();
    // Skips the five fixed entries and takes the two retention entries, leaving out the deletion
    // at index 7.
    EXPECT_EQ(
        titles(screen.menuEntries()).mid(5, 2),
        (QStringList{QStringLiteral("✓ Remove oldest when full"), QStringLiteral("Keep indefinitely")}));
    EXPECT_TRUE(screen.menuEntries().last().destructive);

    screen.browser().deleteCategory(*screen.selectedCategory());
    awaitWrites();
    settle();
    // Deleting the chosen category must also drop the choice, or the menu would go on offering
    // actions for a category that is gone.
    EXPECT_EQ(screen.browser().categoryID(), std::nullopt);
    EXPECT_TRUE(store().library().categories().isEmpty());
    EXPECT_EQ(titles(screen.menuEntries()), always);
}

TEST_F(LibrarySectionsTest, ShareCollectionLocksTheVaultBeforeTheSheetOpensAndNeedsAHost)
{
    LibraryView& screen = open();
    EXPECT_TRUE(screen.menuEntries().first().enabled);
    screen.selectVault();
    // Unlocking finishes asynchronously, so the test waits here; otherwise the lock checked below
    // might never have been preceded by an unlocked Vault.
    spinUntil([&] { return store().vault().unlocked(); });
    screen.shareCollection();
    // The fixture notes whether the Vault was unlocked at the moment the sheet opened. A single
    // false proves both that the sheet opened once and that locking came first.
    EXPECT_EQ(composerOpenedUnlocked, QList<bool>{false});
    EXPECT_FALSE(store().vault().unlocked());

    // A host that cannot show the sheet leaves the entry disabled and the Vault as it is.
    LibraryView bare(store());
    EXPECT_EQ(bare.menuEntries().first().title, QStringLiteral("Share collection"));
    EXPECT_FALSE(bare.menuEntries().first().enabled);
    // Both views work on the same store, so unlocking through the first one is enough to see
    // whether the second touches the Vault.
    screen.selectVault();
    spinUntil([&] { return store().vault().unlocked(); });
    // Called directly, past the disabled menu entry: the method itself must also do nothing when
    // there is no host.
    bare.shareCollection();
    EXPECT_TRUE(store().vault().unlocked());
    EXPECT_EQ(composerOpenedUnlocked.size(), 1);
}

TEST_F(LibrarySectionsTest, AChosenCategoryThatVanishesElsewhereIsForgotten)
{
    const Clip work = categoryRecord(QStringLiteral("Work"));
    LibraryView& screen = open({work, numberedItems(1)[0]});
    screen.selectCategory(work.id);
    settle();
    // Removes the category through the store and not through this screen's browser, which stands
    // for a deletion made elsewhere. The screen has to notice it from the store's change.
    runUntilDone(store().edits().removeCategory(store().library().categories()[0]));
    EXPECT_EQ(screen.browser().categoryID(), std::nullopt);
    EXPECT_TRUE(screen.browser().pinnedOnly()) << "only the category is forgotten";
    EXPECT_EQ(screen.sectionTitle(), QStringLiteral("Useful"));
}

TEST_F(LibrarySectionsTest, SectionChangesLockTheVaultAndEndSelection)
{
    LibraryView& screen = open();
    screen.selectVault();
    spinUntil([&] { return store().vault().unlocked(); });
    screen.toggleSelecting();

    // The sheet case expects Clipboard although the pass before it ended in Useful: opening the
    // sheet from the Vault leaves for Clipboard and does not return to the earlier section.
    const struct {
        const char* name;
        std::function<void(LibraryView&)> act;
        QString title;
    } cases[] = {
        {"Clipboard", [](LibraryView& s) { s.selectClipboard(); }, QStringLiteral("Clipboard")},
        {"Useful", [](LibraryView& s) { s.selectUseful(); }, QStringLiteral("Useful")},
        {"add category", [](LibraryView& s) { s.openCategorySheet(); }, QStringLiteral("Clipboard")},
    };
    for (const auto& c : cases) {
        // Each pass has to enter and unlock the Vault again, since the action of the pass before
        // left and locked it.
        screen.selectVault();
        spinUntil([&] { return store().vault().unlocked(); });
        screen.toggleSelecting();
        // Set so that the empty search checked below is the result of the section change and not
        // merely the starting state.
        screen.browser().setSearch(QStringLiteral("item"));
        c.act(screen);
        EXPECT_FALSE(store().vault().unlocked()) << c.name;
        EXPECT_FALSE(screen.browser().vaultSelected()) << c.name;
        EXPECT_FALSE(screen.selecting()) << c.name;
        EXPECT_EQ(screen.browser().search(), QString()) << c.name;
        EXPECT_EQ(screen.sectionTitle(), c.title) << c.name;
        // Runs after every case although only the last one opens the sheet, so no pass leaves a
        // sheet behind.
        screen.browser().cancelCategorySheet();
    }
}

TEST_F(LibrarySectionsTest, TheHeaderFollowsTheStoreAndThePreferences)
{
    LibraryView& screen = open();
    // Absent switches count as on here, paste stacks too, although Settings shows that one as off.
    EXPECT_TRUE(screen.statusShown());
    EXPECT_TRUE(screen.copyStackShown());
    EXPECT_TRUE(screen.browser().quickActionsEnabled());
    // The fixture's library starts paused, and that word replaces the status. Once resumed, the
    // line is the library's own status text.
    EXPECT_EQ(screen.browser().statusLine(), QStringLiteral("Paused"));
    store().library().setPaused(false);
    EXPECT_EQ(screen.browser().statusLine(), store().library().status());
    // Written while the screen is open: the header must follow the change without being opened
    // again.
    preferences->write(AppPreferences::syncStatus, false);
    preferences->write(AppPreferences::pasteStacks, false);
    EXPECT_FALSE(screen.statusShown());
    EXPECT_FALSE(screen.copyStackShown());
    preferences->write(AppPreferences::pasteStacks, true);
    EXPECT_TRUE(screen.copyStackShown());

    EXPECT_EQ(screen.selectButtonTitle(), QStringLiteral("Select"));
    screen.toggleSelecting();
    screen.toggleSelected(store().library().clips()[0].id);
    EXPECT_EQ(screen.selectButtonTitle(), QStringLiteral("Done"));
    // Ending selection mode must also empty the selection, or the item chosen above would still be
    // selected the next time.
    screen.toggleSelecting();
    EXPECT_TRUE(screen.selection().isEmpty());

    // The sync details and settings lock the Vault first; an error waits while a sheet is up.
    screen.selectVault();
    spinUntil([&] { return store().vault().unlocked(); });
    screen.browser().openSyncDetails();
    EXPECT_FALSE(store().vault().unlocked());
    // Reported while the sync details are open: the alert stays silent for now but the error is
    // kept, and closing the details brings it up.
    store().library().setError(QStringLiteral("failed"));
    EXPECT_EQ(screen.browser().alertText(), std::nullopt);
    screen.browser().setSyncDetails(false);
    EXPECT_EQ(screen.browser().alertText(), QStringLiteral("failed"));
    screen.browser().openSettings();
    EXPECT_EQ(settingsShown, 1);
}

TEST_F(LibrarySectionsTest, PullToRefreshSyncsAndRefreshesTheFileCardsUnlessSwitchedOff)
{
    LibraryView& screen = open();
    // Opening the screen already refreshes the cards, possibly more than once, so the later counts
    // are taken relative to this number.
    const int shownRefreshes = files.refreshes;
    EXPECT_GE(shownRefreshes, 1) << "showing the screen refreshes the file cards";
    runUntilDone(screen.refreshNow());
    EXPECT_EQ(files.refreshes, shownRefreshes + 1);

    preferences->write(AppPreferences::pullToSync, false);
    // With the switch off the call must still run to completion, but the count stays at the one
    // refresh made above.
    runUntilDone(screen.refreshNow());
    EXPECT_EQ(files.refreshes, shownRefreshes + 1);

    // The file-card notice is shared: dismissing it here clears it in the file cards.
    files.setNotice(QStringLiteral("Received photo.jpg"));
    // Dismissed through the screen but checked on the file cards' own object, which shows that the
    // screen holds no separate copy of the notice.
    screen.dismissFileNotice();
    EXPECT_EQ(files.notice(), std::nullopt);
}

} // namespace
} // namespace quorvel
