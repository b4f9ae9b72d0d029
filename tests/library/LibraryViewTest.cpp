// The library screen's search and its source: paging, generations and resets, which rows the grid shows in
// each section, the empty states, and the thumbnails of the cards.

#include "LibraryTestSupport.h"

#include "platform/Base64.h"

#include "support/EncodedImage.h"

namespace quorvel {
namespace {

using LibraryViewTest = LibraryFixture;

// Only `got` names a device it came from, and that is what keeps it in the Inbox while `sent` is
// left out. The time of `sent` is late enough to put it before the planted clips.
const QList<FileCardContent> sampleFiles{
    {QStringLiteral("sent"), QStringLiteral("notes.txt"), 1'800'000'000.0},
    {QStringLiteral("got"), QStringLiteral("photo.jpg"), 1'600'000'000.0, std::nullopt,
     QStringLiteral("Phone")},
};

TEST_F(LibraryViewTest, TheGridGrowsAPageAtATimeAndANewSearchStartsAgainFromOnePage)
{
    LibraryView& screen = open(numberedItems(300));
    EXPECT_EQ(screen.browser().searchModel().postingLimit(), LibraryView::postingLimit);
    EXPECT_EQ(screen.content(), LibraryView::Content::Grid);
    // Pages hold 120 rows, so 300 results show as 120, then 240, then 300, the last page being cut
    // to the 60 that remain.
    EXPECT_EQ(screen.gridRows().size(), 120);
    EXPECT_TRUE(screen.hasMore());
    EXPECT_EQ(screen.browser().showMoreTitle(), QStringLiteral("Show more (300 results)"));

    // The generation moves on with each search; an unchanged number shows that the extra rows came
    // from results already at hand.
    const uint64_t generation = screen.browser().searchModel().generation();
    screen.showMore();
    EXPECT_EQ(screen.gridRows().size(), 240);
    EXPECT_EQ(screen.browser().searchModel().generation(), generation) << "paging runs no search";
    screen.showMore();
    EXPECT_EQ(screen.gridRows().size(), 300);
    EXPECT_FALSE(screen.hasMore());

    // An edit changes the documents of its own item alone: the search runs at once and shows the first
    // page again.
    const uint64_t builds = screen.browser().searchModel().documentBuilds();
    // The row change is fed on a later turn, not while the store publishes.
    bool queuedOnPublish = false;
    // The slot runs while the store is still sending its signal, which is the only moment that can
    // tell a queued refresh from one already carried out. It is disconnected right after the edit
    // so that later signals do not overwrite the answer.
    const auto watch = QObject::connect(&store().library(), &Library::clipRowsChanged, &screen,
                                        [&] { queuedOnPublish = screen.browser().sourceRefreshPending(); });
    ASSERT_TRUE(runUntilDone(store().edits().pin(store().library().clips()[200])));
    QObject::disconnect(watch);
    EXPECT_TRUE(queuedOnPublish);
    settle();
    // One document built out of 300: the other 299 are reused although the search itself runs
    // anew.
    EXPECT_EQ(screen.browser().searchModel().documentBuilds() - builds, 1u);
    EXPECT_GT(screen.browser().searchModel().generation(), generation);
    EXPECT_EQ(screen.gridRows().size(), 120);
    EXPECT_TRUE(screen.hasMore());
}

TEST_F(LibraryViewTest, ShowMoreIsRefusedWhileASearchRuns)
{
    ManualDelay delay;
    open(numberedItems(300));
    // A fresh screen whose typed searches wait for the test.
    view = std::make_unique<LibraryView>(
        store(),
        LibraryEnvironment{.thumbnails = &thumbnails, .searchDelay = delay.function(), .sleep = loopSleep()});
    view->show();
    settle();
    view->browser().setSearch(QStringLiteral("item"));
    // Reaching the delay is the sign that the typed search has begun; it then stays busy until the
    // gate opens.
    spinUntil([&] { return *delay.calls == 1; });
    ASSERT_TRUE(view->browser().searchModel().busy());
    view->showMore();
    EXPECT_EQ(view->gridRows().size(), 120);
    delay.gate->open();
    settle();
    // Still one page after the search has ended: the refused request was dropped, not kept for
    // later.
    EXPECT_EQ(view->gridRows().size(), 120);
}

TEST_F(LibraryViewTest, LeavingTheScreenDropsEverythingAndAStaleSearchNeverReachesTheRows)
{
    ManualDelay delay;
    open(numberedItems(5));
    view = std::make_unique<LibraryView>(
        store(),
        LibraryEnvironment{.thumbnails = &thumbnails, .searchDelay = delay.function(), .sleep = loopSleep()});
    LibraryView& screen = *view;
    screen.show();
    settle();
    ASSERT_EQ(screen.gridRows().size(), 5);
    const QString scope = screen.thumbnailScope();

    screen.browser().setSearch(QStringLiteral("item 1"));
    // Makes sure a search is really waiting when the screen is hidden; otherwise there would be
    // nothing stale to test.
    spinUntil([&] { return *delay.calls == 1; });
    screen.hide();
    EXPECT_TRUE(screen.gridRows().isEmpty());
    EXPECT_FALSE(screen.browser().searchModel().busy());
    // A new scope changes every thumbnail key, so a picture asked for before leaving cannot answer
    // a request made afterwards.
    EXPECT_NE(screen.thumbnailScope(), scope);
    // Nothing is fed while away, and the search that was waiting ends without a trace.
    screen.browser().scheduleSourceRefresh();
    EXPECT_FALSE(screen.browser().sourceRefreshPending());
    delay.gate->open();
    // There is no event to wait for when nothing should happen, so the loop gives the released
    // search a number of turns in which it could still do harm.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(screen.gridRows().isEmpty());

    screen.show();
    settle();
    // The search text outlives the hiding, so showing the screen again applies "item 1" to the
    // five items and leaves one.
    ASSERT_EQ(screen.filtered().size(), 1);
    EXPECT_EQ(screen.filtered().first().text, QStringLiteral("item 1"));
}

TEST_F(LibraryViewTest, FileRowsLeaveAtOnceInUsefulCategoriesTheVaultAndSelectionMode)
{
    // Set before the screen opens, so the files are part of its first search.
    files.setCards(sampleFiles);
    LibraryView& screen = open(numberedItems(2));
    EXPECT_EQ(fileIds(), (QStringList{QStringLiteral("sent"), QStringLiteral("got")}));
    EXPECT_EQ(screen.gridRows().first().id(), QStringLiteral("file:sent")) << "newest first, files included";

    const struct {
        const char* name;
        std::function<void(LibraryView&)> enter;
        std::function<void(LibraryView&)> leave;
    } cases[] = {
        {"selection mode", [](LibraryView& s) { s.toggleSelecting(); },
         [](LibraryView& s) { s.toggleSelecting(); }},
        {"Useful", [](LibraryView& s) { s.selectUseful(); }, [](LibraryView& s) { s.selectClipboard(); }},
    };
    for (const auto& c : cases) {
        c.enter(screen);
        // Looked at before `settle()`: the rows must go with the change of section or mode itself,
        // not when the next search has caught up.
        EXPECT_TRUE(fileIds().isEmpty()) << c.name << ": before the next search";
        settle();
        EXPECT_TRUE(fileIds().isEmpty()) << c.name;
        // Equal counts show that the files were left out of the search as well, not merely hidden
        // from the grid; otherwise the total would be larger by two.
        EXPECT_EQ(screen.browser().searchModel().total(), screen.filtered().size())
            << c.name << ": no files searched";
        c.leave(screen);
        settle();
        EXPECT_EQ(fileIds().size(), 2) << c.name;
    }

    // Inbox lists only the files sent to this device.
    screen.inbox();
    settle();
    // The clips are absent too, so the single row left is the file with a device name.
    EXPECT_EQ(fileIds(), QStringList{QStringLiteral("got")});
    EXPECT_TRUE(screen.filtered().isEmpty());
    EXPECT_FALSE(screen.browser().searchVisible());

    // A card that goes away leaves the rows with the next refresh.
    files.setCards({});
    settle();
    EXPECT_TRUE(fileIds().isEmpty());
}

TEST_F(LibraryViewTest, TheLockedVaultShowsItsPromptAndAnyLockClearsSearchSelectionAndTheCopiedMark)
{
    open(numberedItems(3));
    ASSERT_TRUE(vault->unlock());
    ASSERT_TRUE(runUntilDone(store().edits().moveToVault(store().library().clips()[0])));
    // Copied while the Vault is still open, because the id is needed after the lock below.
    const Clip secret = store().vault().clips()[0];
    store().vault().lock();
    settle();
    // An ordinary item carries the copied mark here, so the lock further down has to clear it even
    // though it does not belong to the Vault.
    view->tap(store().library().clips()[0]);
    ASSERT_TRUE(view->copied());

    view->selectVault();
    // Selecting the Vault shows the prompt at once; the unlocking ends on a later turn, which the
    // spin below waits for.
    EXPECT_EQ(view->content(), LibraryView::Content::LockedVault);
    EXPECT_TRUE(view->filtered().isEmpty());
    spinUntil([&] { return store().vault().unlocked(); });
    settle();
    ASSERT_EQ(clipIds(), QStringList{secret.id});
    EXPECT_EQ(view->sectionTitle(), QStringLiteral("Vault"));
    EXPECT_EQ(view->pinSelectedTitle(), QStringLiteral("Move to Useful"));
    EXPECT_EQ(view->sections().last().kind, LibrarySection::Kind::LockVault);

    view->browser().setSearch(QStringLiteral("item"));
    view->toggleSelecting();
    view->toggleSelected(secret.id);
    const QString scope = view->thumbnailScope();
    // Nothing is awaited between the lock and the checks, so all of this state must be cleared
    // before the call returns. The section stays selected, and the prompt takes the place of the
    // rows.
    view->browser().lockVault();
    EXPECT_TRUE(view->browser().vaultSelected());
    EXPECT_EQ(view->content(), LibraryView::Content::LockedVault);
    EXPECT_EQ(view->browser().search(), QString());
    EXPECT_FALSE(view->selecting());
    EXPECT_TRUE(view->selection().isEmpty());
    EXPECT_EQ(view->copied(), std::nullopt);
    EXPECT_NE(view->thumbnailScope(), scope);
    EXPECT_TRUE(view->filtered().isEmpty());
}

TEST_F(LibraryViewTest, EmptyStatesSayWhyThereAreNoCards)
{
    // `arrange` runs on a freshly opened, empty store for each case, and `paired` is passed on to
    // that store. The last field of the expected state is true only for an unpaired device with no
    // search or category chosen.
    struct Case {
        std::function<void(LibraryView&)> arrange;
        bool paired;
        LibraryEmptyState expected;
    };
    const QString everywhere = QStringLiteral("Your clipboard, everywhere");
    const QString useful = QStringLiteral("Save useful items here");
    const QString pinHint = QStringLiteral("Pin an item or move it into this category.");
    const QList<Case> cases{
        {[](LibraryView&) {}, true, {QStringLiteral("doc.on.clipboard"), everywhere, {}, false}},
        {[](LibraryView&) {}, false, {QStringLiteral("doc.on.clipboard"), everywhere, {}, true}},
        {[](LibraryView& s) { s.selectUseful(); }, true, {QStringLiteral("folder"), useful, pinHint, false}},
        {[](LibraryView& s) { s.browser().setSearch(QStringLiteral("zzz")); },
         true,
         {QStringLiteral("doc.on.clipboard"), QStringLiteral("No matching items"), {}, false}},
    };
    for (const Case& c : cases) {
        LibraryView& screen = open({}, c.paired);
        c.arrange(screen);
        settle();
        EXPECT_EQ(screen.content(), LibraryView::Content::Empty);
        EXPECT_EQ(screen.emptyState(), c.expected) << c.expected.title.toStdString();
    }
}

TEST_F(LibraryViewTest, CardsLoadTheirThumbnailsOnceAndVaultPicturesStayOutOfTheSharedCache)
{
    Clip picture = Clip::make(QStringLiteral("Copied image"), QStringLiteral("Tests"));
    picture.image() = encodeBase64(encodedImage("PNG", QSize(900, 300), Qt::blue));
    LibraryView& screen = open({picture});
    int ready = 0;
    QObject::connect(&screen, &LibraryView::thumbnailChanged, [&](const QString&) { ++ready; });
    // The first request finds nothing and starts the load; the second arrives while that is
    // running. The picture is then announced through `thumbnailChanged`, after which asking again
    // returns it.
    EXPECT_FALSE(screen.thumbnail(picture));
    EXPECT_FALSE(screen.thumbnail(picture)) << "asked twice while loading";
    spinUntil([&] { return ready == 1; });
    const std::optional<QImage> image = screen.thumbnail(picture);
    ASSERT_TRUE(image);
    // 900 × 300 is brought down to a width of 640, and 300 × 640 / 900 = 213.3 becomes 213.
    EXPECT_EQ(image->size(), QSize(640, 213));
    EXPECT_EQ(thumbnails.count(), 1);
    EXPECT_TRUE(thumbnails.contains(ThumbnailCache::key(screen.thumbnailScope(), picture)));

    // Leaving the screen empties the cache and a new scope never meets the old keys.
    screen.hide();
    EXPECT_EQ(thumbnails.count(), 0);
    screen.show();
    settle();

    // The record type is what makes this copy a Vault item; it is never put into the store. The
    // new id keeps it apart from the first picture.
    Clip vaultPicture = picture;
    vaultPicture.id = QStringLiteral("vault-picture");
    vaultPicture.recordType() = QStringLiteral("vault");
    EXPECT_FALSE(screen.thumbnail(vaultPicture));
    // `ready` counts on from the first picture, so 2 means one more load has ended.
    spinUntil([&] { return ready == 2; });
    // The screen can hand out the picture while the shared cache is still empty, so Vault pictures
    // are held apart from it.
    EXPECT_TRUE(screen.thumbnail(vaultPicture));
    EXPECT_EQ(thumbnails.count(), 0);
}

} // namespace
} // namespace quorvel
