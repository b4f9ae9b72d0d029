// Copies from the library screen, multi-selection and its bulk actions, all against the real store.

#include "LibraryTestSupport.h"

#include "platform/Base64.h"

#include "support/EncodedImage.h"

namespace quorvel {
namespace {

using LibrarySelectionTest = LibraryFixture;

// Both times get the same value, so the order of the items follows `created` whichever of the two
// a list is sorted by.
Clip textItem(const QString& text, double created)
{
    Clip item = Clip::make(text, QStringLiteral("Tests"));
    item.created = created;
    item.modified = created;
    return item;
}

Clip imageItem(double created)
{
    Clip item = textItem(QStringLiteral("Copied image"), created);
    // The picture is held as base64 text, and the item keeps "Copied image" as its ordinary text.
    // The copy test relies on both: the PNG bytes must come back unchanged and that text must not
    // reach the clipboard.
    item.image() = encodeBase64(encodedImage("PNG", QSize(4, 4), Qt::red));
    return item;
}

// Ordinary items, newest first: a text, an image, a link and a pinned text.
QList<Clip> mixedItems()
{
    // The times fall by one second from item to item, so the index in the returned list is also
    // the age order. The tests rely on these places: 0 plain text, 1 image, 2 link, 3 pinned.
    Clip pinned = textItem(QStringLiteral("already pinned"), 1'700'000'000.0 - 3);
    pinned.pinned = true;
    return {textItem(QStringLiteral("plain words"), 1'700'000'000.0), imageItem(1'700'000'000.0 - 1),
            textItem(QStringLiteral("https://example.test/a"), 1'700'000'000.0 - 2), pinned};
}

// Gives null when no item has the id, which is how the deletion check reads "gone". The pointer
// leads into `clips`, so it is good only while that list lives; use it within the same expression,
// as the calls below do.
const Clip* findClip(const ClipList& clips, const QString& id)
{
    for (const Clip& clip : clips) {
        if (clip.id == id) {
            return &clip;
        }
    }
    return nullptr;
}

TEST_F(LibrarySelectionTest, ATapCopiesTheItemAndMovesTheCopiedMarkAndInSelectionModeOnlyToggles)
{
    const QList<Clip> items = mixedItems();
    LibraryView& screen = open(items);

    screen.tap(items[0]);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("plain words"));
    EXPECT_FALSE(pasteboard.hasMarker(PasteboardMarker::Concealed));
    EXPECT_EQ(screen.cardStatus(items[0]), QStringLiteral("Copied"));

    // An image goes as PNG bytes alone; the mark moves to it.
    screen.tap(items[1]);
    EXPECT_EQ(pasteboard.data(pasteboard_type::png), decodeBase64Strict(*items[1].image()));
    EXPECT_EQ(pasteboard.text(), std::nullopt);
    // Once the mark has moved, the first card falls back to the sync state it would show without
    // any copy.
    EXPECT_EQ(screen.cardStatus(items[0]), syncState(store().library(), items[0]));
    EXPECT_EQ(screen.copied(), items[1].id);

    // A quick action that does not apply leaves the clipboard alone but still marks the item.
    const quint64 before = pasteboard.changeCount();
    screen.quickCopy(items[1], ClipQuickAction::uppercase);
    EXPECT_EQ(pasteboard.changeCount(), before);
    screen.quickCopy(items[0], ClipQuickAction::uppercase);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("PLAIN WORDS"));
    // The copier's wait function records every duration it is asked for, so an empty list means no
    // expiry was even started.
    EXPECT_TRUE(expiryWaits->empty()) << "ordinary copies are never cleared later";

    screen.toggleSelecting();
    const quint64 selecting = pasteboard.changeCount();
    // The selection goes {2}, {2, 3}, {3}: the second tap on the link takes it out again. The
    // copied mark stays on item 0, where the uppercase copy left it.
    screen.tap(items[2]);
    screen.tap(items[3]);
    screen.tap(items[2]);
    EXPECT_EQ(screen.selection(), QSet<QString>{items[3].id});
    EXPECT_EQ(screen.selectionTitle(), QStringLiteral("1 selected"));
    EXPECT_EQ(pasteboard.changeCount(), selecting);
    EXPECT_EQ(screen.copied(), items[0].id);
}

TEST_F(LibrarySelectionTest, ACopiedVaultItemIsConcealedAndClearedAfterTheExpiry)
{
    open(mixedItems());
    ASSERT_TRUE(vault->unlock());
    // Index 0 is the newest item, "plain words", which is the text expected on the clipboard
    // below. The Vault has to be open before the move.
    ASSERT_TRUE(runUntilDone(store().edits().moveToVault(store().library().clips()[0])));
    view->selectVault();
    spinUntil([&] { return store().vault().unlocked(); });
    settle();
    ASSERT_EQ(view->filtered().size(), 1);

    view->tap(view->filtered()[0]);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("plain words"));
    EXPECT_TRUE(pasteboard.hasMarker(PasteboardMarker::Concealed));
    // The wait may be asked for on a later turn than the tap, so the test spins until it is
    // recorded. Exactly one wait of 30 s, compared as 30,000 ms, is allowed; its gate stays shut
    // until the last line opens it, so the copy cannot vanish before it is checked.
    spinUntil([&] { return !expiryWaits->empty(); });
    ASSERT_EQ(*expiryWaits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(vaultExpiry)});
    passExpiryUntilCleared();
}

TEST_F(LibrarySelectionTest, CopyStackJoinsTheSelectedTextsAndRefusesASelectionWithoutText)
{
    const QList<Clip> items = mixedItems();
    LibraryView& screen = open(items);
    screen.toggleSelecting();
    // Only the image is ticked, so there is no text to join. The refusal must leave the clipboard,
    // the selection and selection mode as they were, letting the user add a text item and try
    // again.
    screen.toggleSelected(items[1].id);
    const quint64 before = pasteboard.changeCount();
    screen.copyStack();
    EXPECT_EQ(store().library().error(),
              QStringLiteral("Paste stacks currently support text and link items."));
    EXPECT_EQ(screen.browser().alertText(), store().library().error());
    EXPECT_EQ(pasteboard.changeCount(), before);
    EXPECT_TRUE(screen.selecting());
    EXPECT_EQ(screen.selection().size(), 1);
    // Acknowledging the alert also clears the store's error, from which the alert took its text.
    screen.browser().acknowledgeAlert();
    EXPECT_EQ(store().library().error(), std::nullopt);

    // Row order, not the order of ticking; the image adds nothing.
    screen.toggleSelected(items[2].id);
    screen.toggleSelected(items[0].id);
    screen.copyStack();
    EXPECT_EQ(pasteboard.text(), QStringLiteral("plain words\nhttps://example.test/a"));
    EXPECT_FALSE(pasteboard.hasMarker(PasteboardMarker::Concealed));
    EXPECT_TRUE(pasteboard.data(pasteboard_type::png).isEmpty());
    // The marker stands for the stack as a whole and equals no item's id, so no card may claim to
    // be the copied one.
    EXPECT_EQ(screen.copied(), LibraryView::stackMarker);
    for (const Clip& item : items) {
        EXPECT_EQ(screen.cardStatus(item), syncState(store().library(), item));
    }
    EXPECT_FALSE(screen.selecting());
    EXPECT_TRUE(screen.selection().isEmpty());
}

TEST_F(LibrarySelectionTest, BulkActionsTouchOnlySelectedRowsThatAreShownAndEndSelectionMode)
{
    const QList<Clip> items = mixedItems();
    LibraryView& screen = open(items);

    screen.toggleSelecting();
    screen.toggleSelected(items[0].id);
    screen.toggleSelected(items[3].id);
    // An id without a row can remain in the selection; the action has to pass over it and still
    // pin the other two.
    screen.toggleSelected(QStringLiteral("not-shown"));
    screen.pinSelected();
    // `pinSelected` only starts the writes. Waiting for them and then for the refresh is needed
    // before the store is read; `items` holds copies from before the change, hence the lookups by
    // id.
    awaitWrites();
    settle();
    EXPECT_TRUE(findClip(store().library().clips(), items[0].id)->pinned);
    EXPECT_TRUE(findClip(store().library().clips(), items[3].id)->pinned) << "a pinned item is not unpinned";
    EXPECT_FALSE(findClip(store().library().clips(), items[2].id)->pinned);
    EXPECT_FALSE(screen.selecting());
    EXPECT_TRUE(screen.selection().isEmpty());

    // Selected, then hidden by a search: not deleted.
    screen.toggleSelecting();
    screen.toggleSelected(items[1].id);
    screen.toggleSelected(items[2].id);
    // "example" occurs in the link but not in "Copied image", so the image stays selected while
    // its row goes. Settling before the delete matters: until the search has run, the image's row
    // would still be shown and could be deleted too.
    screen.browser().setSearch(QStringLiteral("example"));
    settle();
    screen.deleteSelected();
    awaitWrites();
    settle();
    EXPECT_EQ(findClip(store().library().clips(), items[2].id), nullptr);
    EXPECT_NE(findClip(store().library().clips(), items[1].id), nullptr);
    EXPECT_FALSE(screen.selecting());
}

TEST_F(LibrarySelectionTest, MoveToUsefulTakesSelectedItemsOutOfTheVault)
{
    open(mixedItems());
    ASSERT_TRUE(vault->unlock());
    ASSERT_TRUE(runUntilDone(store().edits().moveToVault(store().library().clips()[0])));
    // The first move took the newest item away, so index 0 now names another one and the Vault
    // ends up with two.
    ASSERT_TRUE(runUntilDone(store().edits().moveToVault(store().library().clips()[0])));
    view->selectVault();
    spinUntil([&] { return store().vault().unlocked(); });
    settle();
    ASSERT_EQ(view->filtered().size(), 2);
    // Taken by value, because the row is gone from the Vault once the move is done and its text is
    // still needed for the comparison.
    const Clip first = view->filtered()[0];

    view->toggleSelecting();
    view->toggleSelected(first.id);
    // In the Vault the pin action moves the selected items to Useful instead of pinning them in
    // place.
    view->pinSelected();
    awaitWrites();
    settle();
    EXPECT_EQ(store().vault().clips().size(), 1);
    EXPECT_FALSE(view->selecting());
    bool movedToUseful = false;
    for (const Clip& clip : store().library().clips()) {
        // Compared by text, not by id, so the check does not depend on whether the move keeps the
        // id. All three conditions must hold for one and the same item.
        movedToUseful = movedToUseful || (clip.text == first.text && clip.pinned && !clip.isVault());
    }
    EXPECT_TRUE(movedToUseful);
}

TEST_F(LibrarySelectionTest, AStackWithOpenedVaultTextIsConcealedLikeTheItemItself)
{
    open(mixedItems());
    ASSERT_TRUE(vault->unlock());
    ASSERT_TRUE(runUntilDone(store().edits().moveToVault(store().library().clips()[0])));
    view->selectVault();
    spinUntil([&] { return store().vault().unlocked(); });
    settle();
    view->toggleSelecting();
    // One Vault item is enough to make the whole stack concealed and to start its expiry, although
    // it is copied through `copyStack` and not by a tap.
    view->toggleSelected(view->filtered()[0].id);
    view->copyStack();
    EXPECT_EQ(pasteboard.text(), QStringLiteral("plain words"));
    EXPECT_TRUE(pasteboard.hasMarker(PasteboardMarker::Concealed));
    passExpiryUntilCleared();
}

} // namespace
} // namespace quorvel
