/*
 * Checks the sheet that turns chosen history items and files into one shared link, from offering
 * entries to creating, copying and revoking. Most tests plant clips in the library, upload files
 * to a fake transfer service, open the sheet and tick entries by id. They then compare the sheet's
 * entries, selection and message with what the service received. Creating and revoking are
 * asynchronous, so a test has to wait for the sheet's work before it reads the outcome. Failures
 * are set up on the service before the call that should meet them.
 */
#include "ComposerTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

namespace quorvel {

namespace {

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class CollectionComposerTest : public ComposerTest {};

// The conversion is a static function, so this test needs neither a library nor a service.
TEST(CollectionEntryTest, HistoryItemsAndFilesBecomeEntriesAsTheyWillBeShown)
{
    Clip longTitle = Clip::make(QStringLiteral("body"), QStringLiteral("Tests"));
    longTitle.title() = QString(150, u'T');
    Clip image = Clip::make(QString(), QStringLiteral("Tests"));
    image.image() = QStringLiteral("iVBORw0KGgo=");
    Clip link = Clip::make(QStringLiteral("http://example.test/a"), QStringLiteral("Tests"));
    Clip emptyTitle = Clip::make(QStringLiteral("text stays"), QStringLiteral("Tests"));
    emptyTitle.title() = QString();
    // 125 flags: each is one character made of two code points.
    Clip flags = Clip::make(QString::fromUtf8("🇫🇷").repeated(125), QStringLiteral("Tests"));
    struct Case {
        Clip item;
        CollectionEntry expected;
    };
    // Titles are cut to 120 characters as a reader counts them, while the text stays whole. A flag
    // takes four UTF-16 units, so 125 flags are 500 units and the expected title keeps 480;
    // cutting at 120 units would leave only 30 flags. An image gets the fixed title "Image", a
    // link its own address, and a title that is set but empty is not replaced by the text.
    const QList<Case> cases{
        {longTitle, {clipID(longTitle), "text", QString(120, u'T'), QStringLiteral("body")}},
        {image, {.id = clipID(image), .kind = "image", .title = "Image", .image = image.image()}},
        {link, {clipID(link), "link", link.text, link.text}},
        {emptyTitle, {clipID(emptyTitle), "text", QString(), emptyTitle.text}},
        {flags, {clipID(flags), "text", QString::fromUtf8("🇫🇷").repeated(120), flags.text}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CollectionComposer::entry(c.item), c.expected) << c.item.text.left(20).toStdString();
    }
    EXPECT_EQ(CollectionComposer::kindTitle(cases.at(2).expected), QStringLiteral("Link"));

    TransferItem file;
    file.record.id = QStringLiteral("f1");
    // Also 150 characters, but a file's name is not shortened: title and name both carry it in
    // full.
    file.name = QString(150, u'n');
    file.key = VaultCrypto::randomKey();
    EXPECT_EQ(CollectionComposer::entry(file), (CollectionEntry{.id = "file:f1",
                                                                .kind = "file",
                                                                .title = file.name,
                                                                .fileId = "f1",
                                                                .key = file.key,
                                                                .name = file.name}));
}

TEST_F(CollectionComposerTest, OffersTheNewest200ShareableHistoryItemsThenTheFilesAndTicksTheChosenOnes)
{
    QList<Clip> items = numberedItems(250);
    Clip vaultItem = Clip::make(QStringLiteral("secret"), QStringLiteral("Tests"));
    // The expected list holds 200 ordinary items, so a Vault record is neither offered nor takes
    // up one of the 200 places.
    vaultItem.recordType() = QStringLiteral("vault");
    vaultItem.created = 1'800'000'000.0;
    plant(items + QList<Clip>{vaultItem});
    const QString older = uploadFile(QStringLiteral("a.txt"), "first file");
    const QString newer = uploadFile(QStringLiteral("b.txt"), "second file");

    // Five ids are asked for and three survive: item 0, item 199 as the last one offered, and the
    // older file. Item 220 lies beyond the 200 and the unknown id matches nothing, so both are
    // dropped without a message.
    const QSet<QString> initial{clipID(items.at(0)), clipID(items.at(199)), QStringLiteral("file:") + older,
                                clipID(items.at(220)), QStringLiteral("clip:unknown")};
    CollectionComposer& sheet = openComposer(initial);
    QStringList expected;
    for (int i = 0; i < 200; ++i) {
        expected.append(clipID(items.at(i)));
    }
    expected << QStringLiteral("file:") + newer << QStringLiteral("file:") + older;
    EXPECT_EQ(idsOf(sheet.entries()), expected);
    EXPECT_EQ(sheet.entries().last().name, QStringLiteral("a.txt"));
    EXPECT_EQ(sheet.entries().last().title, QStringLiteral("a.txt"));
    EXPECT_EQ(sheet.selected(),
              (QSet<QString>{clipID(items.at(0)), clipID(items.at(199)), QStringLiteral("file:") + older}));
    EXPECT_EQ(sheet.message(), CollectionComposer::introMessage());
    EXPECT_TRUE(sheet.caption().startsWith(QStringLiteral("3 selected · Anyone with the link")));
    EXPECT_TRUE(sheet.canCreate());
}

TEST_F(CollectionComposerTest, WithoutAccountOrPairingNothingIsOfferedAndNothingIsAsked)
{
    for (const bool paired : {false, true}) {
        // The composer works on the library, so it has to go before the library is replaced.
        composer.reset();
        library = std::make_unique<VaultStore>(paired, fakeRelayTransport(transfers));
        plant(numberedItems(3));
        if (paired) {
            runUntilDone(account->signOut(gateway), limit); // paired, but nobody signed in
        }
        CollectionComposer& sheet = openComposer({clipID(numberedItems(1).first())});
        EXPECT_EQ(sheet.message(), QStringLiteral("Sign in to share a collection"));
        EXPECT_TRUE(sheet.entries().isEmpty());
        EXPECT_FALSE(sheet.hasClient());
        EXPECT_FALSE(sheet.canCreate());
        sheet.create(); // no client: nothing happens
        EXPECT_FALSE(sheet.work());
    }
    // Covers both rounds: neither opening the sheet nor pressing create sent the service a
    // request.
    EXPECT_TRUE(transfers.requests().isEmpty());
}

TEST_F(CollectionComposerTest, AFailedListingStillOffersTheHistoryButTicksNothing)
{
    const QList<Clip> items = numberedItems(2);
    plant(items);
    // Only the next listing fails. The service's own error text is expected to appear in the
    // sheet's message.
    transfers.failNext(listingPath, FakeFault::status(500, R"({"error":"Listing is down"})"));
    CollectionComposer& sheet = openComposer({clipID(items.at(0))});
    EXPECT_EQ(idsOf(sheet.entries()), (QStringList{clipID(items.at(0)), clipID(items.at(1))}));
    // The requested item is on offer, yet it is not ticked: the initial selection is not applied
    // when the listing fails.
    EXPECT_TRUE(sheet.selected().isEmpty());
    EXPECT_EQ(sheet.message(), QStringLiteral("Files could not load: Listing is down"));
    EXPECT_TRUE(sheet.hasClient());
}

TEST_F(CollectionComposerTest, AtMost50CanBeTickedAndUntickingMakesRoomAgain)
{
    const QList<Clip> items = numberedItems(52);
    plant(items);
    CollectionComposer& sheet = openComposer();
    for (int i = 0; i < 50; ++i) {
        sheet.setTicked(clipID(items.at(i)), true);
    }
    // The fiftieth tick is still within the limit, so no warning shows yet.
    EXPECT_EQ(sheet.message(), CollectionComposer::introMessage());
    sheet.setTicked(clipID(items.at(50)), true);
    EXPECT_EQ(sheet.selected().size(), 50);
    EXPECT_FALSE(sheet.selected().contains(clipID(items.at(50))));
    EXPECT_EQ(sheet.message(), QStringLiteral("Select up to 50 items"));
    sheet.setTicked(clipID(items.at(0)), false);
    sheet.setTicked(clipID(items.at(50)), true);
    EXPECT_TRUE(sheet.selected().contains(clipID(items.at(50))));
    EXPECT_EQ(sheet.message(), QStringLiteral("Select up to 50 items")); // only replaced by something else
    // Unticking an id that was never offered must not free a place: the count stays at 50, and the
    // next tick is refused as the 51st.
    sheet.setTicked(QStringLiteral("clip:not-offered"), false);
    sheet.setTicked(clipID(items.at(0)), true); // 51st: refused
    EXPECT_EQ(sheet.selected().size(), 50);
}

TEST_F(CollectionComposerTest, HistoryItemsThatStopBeingShareableLeaveTheListAndTheSelection)
{
    const QList<Clip> items = numberedItems(3);
    plant(items);
    CollectionComposer& sheet = openComposer();
    sheet.setTicked(clipID(items.at(0)), true);
    sheet.setTicked(clipID(items.at(2)), true);

    ASSERT_TRUE(
        runUntilDone(library->store.parts().edits().remove(items.at(1)))); // not ticked: leaves quietly
    EXPECT_EQ(idsOf(sheet.entries()), (QStringList{clipID(items.at(0)), clipID(items.at(2))}));
    EXPECT_EQ(sheet.message(), CollectionComposer::introMessage());

    // Moving an item to the Vault needs it unlocked; the removal above did not.
    ASSERT_TRUE(library->unlock());
    ASSERT_TRUE(runUntilDone(
        library->store.parts().edits().moveToVault(items.at(0)))); // ticked: the selection says so
    EXPECT_EQ(idsOf(sheet.entries()), (QStringList{clipID(items.at(2))}));
    EXPECT_EQ(sheet.selected(), (QSet<QString>{clipID(items.at(2))}));
    EXPECT_EQ(sheet.message(),
              QStringLiteral("Selection updated: protected or deleted history items were removed."));

    // Capture has to be running for the intake to take the new item.
    library->store.parts().library().setPaused(false);
    ASSERT_TRUE(runUntilDone(library->store.parts().intake().add(QStringLiteral("copied later"), std::nullopt,
                                                                 QStringLiteral("Tests"), std::nullopt, false,
                                                                 std::nullopt)));
    // Shows that the item did arrive. The library now has two clips while the sheet still lists
    // one: items copied after opening are not added to it.
    ASSERT_EQ(library->store.parts().library().clips().size(), 2);
    EXPECT_EQ(idsOf(sheet.entries()), (QStringList{clipID(items.at(2))}));
}

TEST_F(CollectionComposerTest, SigningOutOrLeavingTheLibraryClosesTheSheet)
{
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // The first case changes the library but not its owner, so it guards against a sheet that
    // closes on just any change.
    const QList<Case> cases{
        {"unchanged owner", [this] { library->store.parts().library().setPaused(false); }},
        {"library left",
         [this] { runUntilDone(storeGateway(library->store.parts())->disconnectRelay(), limit); }},
        {"sign-out", [this] { runUntilDone(account->signOut(gateway), limit); }},
    };
    for (const Case& c : cases) {
        // The previous round may have signed out or left the library, so each round starts with a
        // new store, after the composer that used the old one is gone.
        composer.reset();
        library = std::make_unique<VaultStore>(true, fakeRelayTransport(transfers));
        plant(numberedItems(2));
        CollectionComposer& sheet = openComposer();
        ASSERT_EQ(sheet.entries().size(), 2) << c.what;
        sheet.setTicked(sheet.entries().first().id, true);
        QSignalSpy dismissed(&sheet, &CollectionComposer::dismissRequested);
        c.change();
        // The expectation hangs on the case's name, so renaming the first case means changing this
        // comparison too.
        const bool closes = QByteArray(c.what) != "unchanged owner";
        EXPECT_EQ(dismissed.count(), closes ? 1 : 0) << c.what;
        EXPECT_EQ(sheet.entries().isEmpty(), closes) << c.what;
        EXPECT_EQ(sheet.selected().isEmpty(), closes) << c.what;
    }
}

TEST_F(CollectionComposerTest, CreatingPublishesTheTickedEntriesInListOrderAndShowsTheLink)
{
    const QList<Clip> items = numberedItems(3);
    plant(items);
    const QString file = uploadFile(QStringLiteral("report.txt"), "contents");
    CollectionComposer& sheet = openComposer();
    sheet.setTitle(QStringLiteral("For Bob"));
    // Ticked in the order file, newest item, older item.
    sheet.setTicked(QStringLiteral("file:") + file, true);
    sheet.setTicked(clipID(items.at(0)), true);
    sheet.setTicked(clipID(items.at(2)), true);

    sheet.create();
    // These hold as soon as create() returns, before any work has been waited for, so a second
    // press finds the button already disabled.
    EXPECT_TRUE(sheet.busy());
    EXPECT_EQ(sheet.createTitle(), QStringLiteral("Creating…"));
    EXPECT_FALSE(sheet.canCreate());
    runUntilDone(sheet.work()->wait(), limit);

    EXPECT_FALSE(sheet.busy());
    ASSERT_TRUE(sheet.link());
    EXPECT_EQ(sheet.message(), QStringLiteral("Only the selected items are shared. Keep this link private."));
    EXPECT_TRUE(
        sheet.link()->url.toString().startsWith(transfers.baseUrl() + QStringLiteral("/collection/#")));
    const CollectionPayload payload = publishedPayload(*sheet.link());
    EXPECT_EQ(payload.title, QStringLiteral("For Bob"));
    // The file was ticked first but comes last: the order of the sheet's list counts, not the
    // order of ticking.
    EXPECT_EQ(idsOf(payload.items),
              (QStringList{clipID(items.at(0)), clipID(items.at(2)), QStringLiteral("file:") + file}));
    // Outside the sealed payload the request names the files it shares, by plain record id without
    // the "file:" prefix.
    EXPECT_EQ(transfers.collection(sheet.link()->id)->body.value(QStringLiteral("files")).toArray(),
              QJsonArray{file});
    // The expiry line follows the default locale, which is shared by the whole process. It is set
    // to US English for a date with slashes and put back to the C locale afterwards, so that later
    // tests are not affected.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(sheet.expiryLine().startsWith(QStringLiteral("Expires ")));
    EXPECT_TRUE(sheet.expiryLine().contains(u'/')) << sheet.expiryLine().toStdString(); // a numeric date
    QLocale::setDefault(QLocale::c());
}

TEST_F(CollectionComposerTest, AnEmptyTitleIsSentAsItIs)
{
    plant(numberedItems(1));
    CollectionComposer& sheet = openComposer();
    // The title is emptied on purpose, and the published payload must carry it so, with no
    // substitute filled in.
    sheet.setTitle(QString());
    sheet.setTicked(sheet.entries().first().id, true);
    createAndWait();
    ASSERT_TRUE(sheet.link());
    EXPECT_EQ(publishedPayload(*sheet.link()).title, QString());
}

TEST_F(CollectionComposerTest, AnItemRemovedWhileTheCollectionIsSealedStopsThePublication)
{
    const QList<Clip> items = numberedItems(2);
    plant(items);
    CollectionComposer& sheet = openComposer();
    sheet.setTicked(clipID(items.at(0)), true);
    sheet.setTicked(clipID(items.at(1)), true);
    sheet.create();
    // The removal is started without being waited for, so it runs alongside the sealing that
    // create() began. The sheet has to look at the selection again before it sends.
    const auto removal =
        startTask(library->store.parts().edits().remove(items.at(1))); // after the press, before sending
    runUntilDone(sheet.work()->wait(), limit);
    ASSERT_TRUE(removal->isSet());
    EXPECT_TRUE(removal->take());
    EXPECT_EQ(
        sheet.message(),
        QStringLiteral("A selected item became protected or unavailable. Review the collection again."));
    EXPECT_FALSE(sheet.busy());
    EXPECT_FALSE(sheet.link());
    // The check came before the request, so there is nothing on the service to withdraw. The
    // removed item has left the selection and the other one is still ticked.
    EXPECT_EQ(transfers.callCount(collectionsPath), 0);
    EXPECT_EQ(sheet.selected(), (QSet<QString>{clipID(items.at(0))}));
    EXPECT_TRUE(sheet.canCreate()); // another attempt is possible
}

TEST_F(CollectionComposerTest, TooLargeACollectionKeepsTheSelectionForAnotherTry)
{
    Clip image = Clip::make(QString(), QStringLiteral("Tests"));
    // 4 × 1024 × 1024 characters of image data in a single entry, which is more than a collection
    // may hold.
    image.image() = QString(4194304, u'A');
    plant({image});
    CollectionComposer& sheet = openComposer();
    sheet.setTicked(clipID(image), true);
    createAndWait();
    EXPECT_EQ(sheet.message(), collection::tooLargeSentence());
    EXPECT_FALSE(sheet.link());
    EXPECT_EQ(sheet.selected(), (QSet<QString>{clipID(image)}));
    // The size is checked on this side: the request is never made.
    EXPECT_EQ(transfers.callCount(collectionsPath), 0);
}

TEST_F(CollectionComposerTest, CopyingPutsTheLinkOnTheClipboardConcealedAndLeavesIt)
{
    plant(numberedItems(1));
    CollectionComposer& sheet = openComposer();
    sheet.setTicked(sheet.entries().first().id, true);
    createAndWait();
    ASSERT_TRUE(sheet.link());
    // Copying must not change the message, so it is kept for comparison after the copy.
    const QString message = sheet.message();
    sheet.copyLink();
    EXPECT_EQ(pasteboard.text(), sheet.link()->url.toString());
    EXPECT_TRUE(pasteboard.hasMarker(PasteboardMarker::Concealed));
    // Even with an expiry of nothing, the link stays for the paste the user is about to make.
    QCoreApplication::processEvents();
    EXPECT_EQ(pasteboard.text(), sheet.link()->url.toString());
    EXPECT_EQ(sheet.message(), message);
}

TEST_F(CollectionComposerTest, RevokingEndsTheLinkAndBringsTheSelectionBackAFailureKeepsTheLink)
{
    const QList<Clip> items = numberedItems(2);
    plant(items);
    CollectionComposer& sheet = openComposer();
    sheet.setTicked(clipID(items.at(1)), true);
    createAndWait();
    ASSERT_TRUE(sheet.link());
    const CollectionLink link = *sheet.link();
    const QString sharePath = collectionsPath + u'/' + link.id + QStringLiteral("/share");

    // Only one call fails, so the first revoke() meets the error and the second goes through.
    transfers.failNext(sharePath, FakeFault::status(503, R"({"error":"Try again later"})"));
    sheet.revoke();
    runUntilDone(sheet.work()->wait(), limit);
    EXPECT_EQ(sheet.message(), QStringLiteral("Try again later"));
    // After a failed revocation the link still works for others, so the sheet has to keep showing
    // it and leave the user a way to try again.
    EXPECT_EQ(sheet.link(), link);
    EXPECT_FALSE(transfers.collection(link.id)->revoked);

    sheet.revoke();
    runUntilDone(sheet.work()->wait(), limit);
    EXPECT_FALSE(sheet.link());
    EXPECT_TRUE(transfers.collection(link.id)->revoked);
    EXPECT_EQ(sheet.message(),
              QStringLiteral("Link revoked. Original history and files remain. Downloaded copies "
                             "cannot be recalled."));
    // Revoking returns the sheet to choosing, with the same entry ticked. That is why the next
    // creation needs no new tick.
    EXPECT_EQ(sheet.selected(), (QSet<QString>{clipID(items.at(1))}));
    EXPECT_EQ(idsOf(sheet.entries()), (QStringList{clipID(items.at(0)), clipID(items.at(1))}));

    createAndWait(); // a second collection: a new id
    ASSERT_TRUE(sheet.link());
    EXPECT_NE(sheet.link()->id, link.id);
}

TEST_F(CollectionComposerTest, DoneWhileCreatingShowsNoLinkAndLeavesNoCollectionOnTheService)
{
    plant(numberedItems(1));
    CollectionComposer& sheet = openComposer();
    sheet.setTicked(sheet.entries().first().id, true);
    // The service stores the collection but holds back its answer, which leaves a moment when the
    // collection exists and the sheet does not know its link.
    transfers.holdCollectionAnswers();
    QSignalSpy dismissed(&sheet, &CollectionComposer::dismissRequested);
    sheet.create();
    // done() has to come after the service has the collection; earlier, there might be nothing to
    // withdraw.
    spinUntil([&] { return transfers.collectionIds(owner).size() == 1; }, limit);
    sheet.done();
    EXPECT_EQ(dismissed.count(), 1);
    // The work ends although the answer is still held back: closing does not wait for the service.
    runUntilDone(sheet.work()->wait(), limit);
    EXPECT_FALSE(sheet.link());
    EXPECT_FALSE(sheet.busy());
    // Holding the client keeps it alive once the composer is gone, since the client is what
    // carries the withdrawal through. The `sheet` reference must not be used after the reset
    // below.
    std::shared_ptr<FileTransferClient> client = sheet.client();
    sheet.close();
    composer.reset(); // the sheet goes away
    transfers.releaseCollectionAnswers();
    runUntilDone(client->withdrawalsSettled(), limit);
    // With the answer released, the client revoked the collection by itself, so no link that
    // nobody has seen stays open.
    EXPECT_TRUE(transfers.collection(transfers.collectionIds(owner).first())->revoked);
}

} // namespace

} // namespace quorvel
