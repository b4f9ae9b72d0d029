#include "tray/LibraryBrowser.h"
#include "TrayTestSupport.h"
#include "account/StoreGateway.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// A surface that holds a browser, shows or hides it and counts what its signals told.
struct ProbeSurface {
    ProbeSurface(StoreParts& store, LibraryBrowser::Wiring wiring) : browser(store, std::move(wiring))
    {
        QObject::connect(&browser, &LibraryBrowser::searchReset, [this] { ++resets; });
        QObject::connect(&browser, &LibraryBrowser::vaultLocked, [this] { ++locks; });
        QObject::connect(&browser, &LibraryBrowser::categoryCreated, [this] { ++created; });
    }

    void show() { browser.beginShowing(); }
    void hide() { browser.endShowing(); }
    QList<Clip> clips() const { return browser.clipRows(); }
    // No category: the tests choose the Vault or Useful.
    void chooseSection(bool vault, bool pinnedOnly) { browser.setSection(vault, pinnedOnly, std::nullopt); }

    LibraryBrowser browser;
    int resets = 0;
    int locks = 0;
    int created = 0;
};

template <typename Records> QStringList rowTexts(const Records& clips)
{
    QStringList texts;
    for (const Clip& clip : clips) {
        texts.append(clip.text);
    }
    return texts;
}

class LibraryBrowserTest : public ::testing::Test {
protected:
    void SetUp() override { QStandardPaths::setTestModeEnabled(true); }

    ProbeSurface& open(const QList<Clip>& records, bool followsWhileHidden = false)
    {
        vault = std::make_unique<VaultStore>();
        plantAndReopen(*vault, records);
        surface = std::make_unique<ProbeSurface>(
            vault->store.parts(), LibraryBrowser::Wiring{.searchDelay = noPause,
                                                         .sleep = noPause,
                                                         .preferences = Preferences::inMemory(),
                                                         .followsWhileHidden = followsWhileHidden});
        surface->show();
        surface->browser.scheduleSourceRefresh();
        settle();
        return *surface;
    }

    StoreParts& store() { return vault->store.parts(); }

    void settle()
    {
        spinUntil([&] {
            const LibraryBrowser& browser = surface->browser;
            return !browser.sourceRefreshPending() && !browser.searchModel().busy() &&
                   browser.searchModel().pendingUpdates() == 0;
        });
    }

    std::unique_ptr<VaultStore> vault;
    std::unique_ptr<ProbeSurface> surface;
};

// Text, kind and section all narrow the same search; a section change feeds the source again.
TEST_F(LibraryBrowserTest, TheQueryFiltersAndSectionEachRerunTheSearch)
{
    QList<Clip> items = numberedItems(4);
    items[1].pinned = true;
    items[2].pinned = true;
    items[2].text = QStringLiteral("pinned needle");
    items[3].text = QStringLiteral("loose needle");
    ProbeSurface& surface = open(items);
    ASSERT_EQ(surface.clips().size(), 4);

    surface.browser.setSearch(QStringLiteral("needle"));
    settle();
    EXPECT_EQ(rowTexts(surface.clips()), (QStringList{items[2].text, items[3].text}));

    surface.chooseSection(false, true);
    settle();
    EXPECT_EQ(rowTexts(surface.clips()), QStringList{items[2].text});
    EXPECT_TRUE(surface.browser.searchQuery().pinnedOnly);

    surface.browser.setSearchKind(QStringLiteral("Image"));
    settle();
    EXPECT_TRUE(surface.clips().isEmpty());

    surface.browser.setSearchKind(QStringLiteral("All"));
    surface.browser.setSearch(QString());
    settle();
    EXPECT_EQ(rowTexts(surface.clips()), (QStringList{items[1].text, items[2].text}));
}

// An edit, an insertion and a removal of the store reach the rows by their ids, building only their own
// documents; the rows then equal those of a search fed the whole library.
TEST_F(LibraryBrowserTest, RowChangesOfTheStoreUpdateOnlyTheirRows)
{
    const QList<Clip> items = numberedItems(30);
    ProbeSurface& surface = open(items);
    const TraySearchModel& model = surface.browser.searchModel();
    const uint64_t builds = model.documentBuilds();

    Clip edited = items[12];
    edited.text = QStringLiteral("edited");
    ASSERT_TRUE(runUntilDone(writeRecord(store(), edited)));
    const Clip added = Clip::make(QStringLiteral("added"), QStringLiteral("Tests"));
    ASSERT_TRUE(runUntilDone(writeRecord(store(), added)));
    surface.browser.remove(items[3]);
    runUntilDone(store().library().awaitWrites());
    settle();

    EXPECT_EQ(model.documentBuilds() - builds, 2u);
    const QList<Clip> rows = surface.clips();
    EXPECT_EQ(rows.first().id, added.id);
    const auto editedRow =
        std::find_if(rows.begin(), rows.end(), [&](const Clip& c) { return c.id == edited.id; });
    ASSERT_NE(editedRow, rows.end());
    EXPECT_EQ(editedRow->text, edited.text);
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [&](const Clip& c) { return c.id == items[3].id; }));

    TraySearchModel fresh(noPause);
    fresh.setSource(store().library().clips(), {}, store().library().categories(),
                    surface.browser.searchQuery());
    spinUntil([&] { return !fresh.busy(); });
    EXPECT_EQ(model.rows(), fresh.rows());
}

// Off screen, a browser that follows the library keeps applying row changes; one that does not ignores them
// and takes the whole library when shown again.
TEST_F(LibraryBrowserTest, OffScreenOnlyAFollowingBrowserAppliesRowChanges)
{
    for (const bool follows : {true, false}) {
        SCOPED_TRACE(follows ? "follows while hidden" : "shown only");
        const QList<Clip> items = numberedItems(5);
        ProbeSurface& surface = open(items, follows);
        surface.hide();
        Clip edited = items[4];
        edited.created = items[0].created + 10;
        const uint64_t builds = surface.browser.searchModel().documentBuilds();
        ASSERT_TRUE(runUntilDone(writeRecord(store(), edited)));
        settle();
        EXPECT_EQ(surface.browser.searchModel().documentBuilds() - builds, follows ? 1u : 0u);

        surface.show();
        surface.browser.scheduleSourceRefresh();
        settle();
        EXPECT_EQ(surface.clips().first().id, edited.id);
    }
}

// Locking the Vault clears the search text, empties the model and tells the surface; choosing the Vault
// again starts the model from scratch.
TEST_F(LibraryBrowserTest, LockingTheVaultClearsTheSearchAndTellsTheSurface)
{
    ProbeSurface& surface = open(numberedItems(3));
    surface.chooseSection(true, false);
    EXPECT_EQ(surface.resets, 1);
    ASSERT_TRUE(vault->unlock());
    ASSERT_TRUE(runUntilDone(store().edits().moveToVault(store().library().clips()[0])));
    settle();
    ASSERT_EQ(surface.clips().size(), 1);

    surface.browser.setSearch(QStringLiteral("item"));
    surface.browser.lockVault();
    EXPECT_EQ(surface.browser.search(), QString());
    EXPECT_EQ(surface.locks, 1);
    EXPECT_EQ(surface.resets, 2);
    EXPECT_TRUE(surface.clips().isEmpty());
    settle();
    EXPECT_TRUE(surface.browser.searchModel().rows().isEmpty());
}

// Another library key (here: leaving the relay, which leaves an empty library) empties the model once and
// shows the new library's rows.
TEST_F(LibraryBrowserTest, AnotherLibraryKeyStartsTheRowsFromScratch)
{
    ProbeSurface& surface = open(numberedItems(3));
    ASSERT_EQ(surface.clips().size(), 3);
    const int resets = surface.resets;
    runUntilDone(storeGateway(store())->disconnectRelay());
    ASSERT_FALSE(store().library().pairing());
    EXPECT_EQ(surface.resets, resets + 1);
    settle();
    EXPECT_TRUE(store().library().clips().isEmpty());
    EXPECT_TRUE(surface.clips().isEmpty());
}

// The draft opens clean, a refusal keeps it open, and the created category becomes the section.
TEST_F(LibraryBrowserTest, TheCategoryDraftEndsInTheNewCategory)
{
    ProbeSurface& surface = open({categoryRecord(QStringLiteral("Work"))});
    store().library().setError(QStringLiteral("earlier"));
    surface.browser.openCategorySheet();
    EXPECT_TRUE(surface.browser.categorySheet());
    EXPECT_EQ(store().library().error(), std::nullopt);
    EXPECT_EQ(surface.browser.categoryName(), QString());
    EXPECT_TRUE(surface.browser.categoryKeepsItems());

    surface.browser.setCategoryName(QStringLiteral("work"));
    surface.browser.addCategory();
    runUntilDone(store().library().awaitWrites());
    EXPECT_TRUE(surface.browser.categorySheet());
    EXPECT_EQ(surface.browser.alertText(), std::nullopt) << "the refusal shows in the sheet";

    surface.browser.setCategoryName(QStringLiteral("Recipes"));
    surface.browser.addCategory();
    runUntilDone(store().library().awaitWrites());
    spinUntil([&] { return !surface.browser.categorySheet(); });
    EXPECT_EQ(surface.created, 1);
    EXPECT_TRUE(surface.browser.pinnedOnly());
    const ClipList categories = store().library().categories();
    const auto created = std::find_if(categories.begin(), categories.end(),
                                      [](const Clip& c) { return c.text == QStringLiteral("Recipes"); });
    ASSERT_NE(created, categories.end());
    EXPECT_EQ(surface.browser.categoryID(), created->id);

    surface.browser.deleteCategory(*created);
    EXPECT_EQ(surface.browser.categoryID(), std::nullopt);
    EXPECT_TRUE(surface.browser.pinnedOnly());
}

// The sheet stays up until the new category is written; a second submission meanwhile (a double click on
// "Add category") adds nothing, where it would be refused for the name the first one takes. Once the
// first is refused, the draft can be submitted again.
TEST_F(LibraryBrowserTest, ASubmissionWhileTheFirstIsWrittenAddsNothing)
{
    ProbeSurface& surface = open({});
    surface.browser.openCategorySheet();
    surface.browser.setCategoryName(QStringLiteral("useful"));
    surface.browser.addCategory();
    surface.browser.addCategory();
    runUntilDone(store().library().awaitWrites());
    EXPECT_EQ(store().library().error(), QStringLiteral("A category with that name already exists."));

    surface.browser.setCategoryName(QStringLiteral("Recipes"));
    surface.browser.addCategory();
    surface.browser.addCategory();
    runUntilDone(store().library().awaitWrites());
    spinUntil([&] { return !surface.browser.categorySheet(); });
    EXPECT_EQ(store().library().error(), std::nullopt);
    EXPECT_EQ(store().library().categories().size(), 1);
    EXPECT_EQ(surface.created, 1);
    EXPECT_EQ(surface.browser.alertText(), std::nullopt);
}

} // namespace
} // namespace quorvel
