/*
 * Follows cards through the store's main paths: capture, queued upload, pause and retry, refresh,
 * and the actions on an uploaded card. Capture puts the cards in the list at once and uploads them
 * later, so tests check the first state right after the call and the outcome after waitIdle. The
 * cards on show belong to the current binding and are saved for its owner; a test that starts a
 * second store waits for settled first. Problems with one card show in its status, while those of
 * the list or the sign-in show in the notice.
 */
#include "filecards/FileCardsTestSupport.h"
#include "support/ProgramLog.h"

namespace quorvel {

namespace {

TEST_F(FileCardsTest, CapturedFilesUploadOneAfterAnotherInTheOrderGiven)
{
    // The large file is in the middle on purpose: if uploads ran side by side, the small third one
    // could overtake it.
    const QStringList paths = {writeFile(QStringLiteral("one.txt"), "first file"),
                               writeFile(QStringLiteral("two.txt"), patternBytes(5 * 1024 * 1024)),
                               writeFile(QStringLiteral("three.txt"), "third")};
    cards->capture(paths, signedIn(), false);
    // The newest card is in front, so the list reads in reverse of the order given, while the
    // uploads follow the order given.
    EXPECT_EQ(names(), (QStringList{"three.txt", "two.txt", "one.txt"}));
    for (const FileCard& card : cards->cards()) {
        EXPECT_TRUE(card.busy);
        EXPECT_EQ(card.status, FileCards::queuedStatus);
    }
    waitIdle();

    EXPECT_EQ(sendingOrder, (QStringList{"one.txt", "two.txt", "three.txt"}));
    for (const FileCard& card : cards->cards()) {
        // The checks below read through the transfer, so the test has to stop if there is none.
        ASSERT_TRUE(card.transfer) << card.name.toStdString();
        // The id set aside for the upload becomes the id of the transfer, so all three agree once
        // it is done.
        EXPECT_EQ(card.uploadedID, card.transfer->id());
        EXPECT_EQ(card.pendingUploadID, card.transfer->id());
        EXPECT_EQ(card.status, QStringLiteral("Uploaded · ready to download"));
        EXPECT_EQ(card.progress, 1.0);
        // Compares the first five statuses only; the final one is checked above.
        EXPECT_EQ(statuses[card.id].mid(0, 5),
                  (QStringList{"Preparing file…", FileCards::queuedStatus, "Preparing secure transfer…",
                               "Uploading · resume available", "Finalizing file and indexing contents…"}));
    }
    EXPECT_EQ(only(QStringLiteral("two.txt")).size, 5 * 1024 * 1024);
    EXPECT_EQ(service.transferIds(account).size(), 3);

    // The saved cards come back for the same owner after a restart.
    runUntilDone(cards->settled(), limit);
    // With no way to build a client, the cards can only come from the cache.
    cards = std::make_unique<FileCards>(
        std::make_unique<FileCardCache>(folder.filePath(QStringLiteral("data")), cacheKey), nullptr);
    cards->configure(signedIn());
    spinUntil([this] { return cards->cards().size() == 3; }, limit);
    EXPECT_EQ(names(), (QStringList{"three.txt", "two.txt", "one.txt"}));
}

TEST_F(FileCardsTest, FilesThatCannotBeSentSayWhy)
{
    const QString folderPath = folder.filePath(QStringLiteral("a folder"));
    QDir().mkpath(folderPath);
    const QString empty = writeFile(QStringLiteral("empty.txt"), {});
    const QString small = writeFile(QStringLiteral("small.txt"), "small");
    const QString missing = folder.filePath(QStringLiteral("gone.txt"));
    struct Case {
        QString path;
        FileCardBinding binding;
        QString status;
        bool warned; // a failure is in the log; a card waiting for an account is not one
    };
    const FileCardBinding signedOut{};
    // Has an account and a key, but the last flag is off, and for sending that gives the same
    // answer as being signed out.
    const FileCardBinding selfHosted{account, libraryKey, false};
    const QList<Case> cases = {
        {folderPath, signedIn(), "Choose a regular file. Compress folders first.", true},
        {empty, signedIn(), "This file is 0 bytes. Transfers support up to 100 MB per file.", true},
        {small, signedOut, "Sign in through Settings to send this file.", false},
        {small, selfHosted, "Sign in through Settings to send this file.", false},
        {missing, signedIn(), "The source file moved. Copy it again from your file manager.", true},
    };
    for (const Case& refused : cases) {
        // The log holds warnings from earlier cases too, so its length is noted and only the part
        // after it is searched.
        const qsizetype warningsBefore = test::ProgramLog::warnings().size();
        cards->capture({refused.path}, refused.binding, false);
        waitIdle();
        // New cards go to the front. For an empty list value gives a blank card, so a capture that
        // added nothing fails the check instead of crashing.
        const FileCard card = cards->cards().value(0);
        EXPECT_EQ(card.status, refused.status) << refused.path.toStdString();
        EXPECT_FALSE(card.busy) << refused.path.toStdString();
        const QString warnings = test::ProgramLog::warnings().mid(warningsBefore);
        EXPECT_EQ(warnings.contains(refused.status), refused.warned) << warnings.toStdString();
    }
    // The size is known although the file was not sent: "small" has five bytes.
    EXPECT_EQ(only(QStringLiteral("small.txt")).size, 5);
    EXPECT_TRUE(service.transferIds(account).isEmpty());
}

TEST_F(FileCardsTest, TheSizeLimitIsExactly100MiB)
{
    const QString atLimit = folder.filePath(QStringLiteral("limit.bin"));
    const QString over = folder.filePath(QStringLiteral("over.bin"));
    // Opening for writing creates an empty file, and the temporary closes it at the end of the
    // statement. Setting the length afterwards saves writing the content.
    QFile(atLimit).open(QIODevice::WriteOnly);
    QFile(over).open(QIODevice::WriteOnly);
    QFile::resize(atLimit, FileTransferClient::maximumSize);
    QFile::resize(over, FileTransferClient::maximumSize + 1);
    // Only the one over the limit is refused before anything is sent; the other reaches the client.
    cards->capture({over}, FileCardBinding{}, false);
    cards->capture({atLimit}, FileCardBinding{}, false);
    waitIdle();
    // The limit is 100 × 1024 × 1024 = 104,857,600 bytes. One byte more, in millions of bytes and
    // rounded to one place, reads as 104.9 MB.
    EXPECT_TRUE(only(QStringLiteral("over.bin")).status.startsWith(QStringLiteral("This file is 104.9 MB")))
        << only(QStringLiteral("over.bin")).status.toStdString();
    // Being asked to sign in shows that the size was accepted, without the test having to upload a
    // file this large.
    EXPECT_EQ(only(QStringLiteral("limit.bin")).status,
              QStringLiteral("Sign in through Settings to send this file."));
}

TEST_F(FileCardsTest, PausingAQueuedCardShowsAtOnceAndRetryResumes)
{
    // Keeps the queue occupied, so that the second file is still waiting when it is paused.
    const QString big = writeFile(QStringLiteral("big.bin"), patternBytes(9 * 1024 * 1024));
    const QString waiting = writeFile(QStringLiteral("waiting.txt"), "waits its turn");
    cards->capture({big, waiting}, signedIn(), false);
    const QString waitingID = only(QStringLiteral("waiting.txt")).id;
    const QString bigID = only(QStringLiteral("big.bin")).id;

    cards->cancel(waitingID);
    // Checked without waiting: a queued card has no running request to stop, so pausing shows
    // inside the call.
    EXPECT_EQ(only(QStringLiteral("waiting.txt")).status, FileCardCache::pausedStatus);
    EXPECT_FALSE(only(QStringLiteral("waiting.txt")).busy);

    // Pause the big upload once it has sent a chunk; a retry resumes under the same id.
    spinUntil([&] { return only(QStringLiteral("big.bin")).progress > 0; }, limit);
    cards->cancel(bigID);
    waitIdle();
    // A copy from before the retry, kept so that its upload id can be compared with the id of the
    // finished transfer.
    const FileCard paused = only(QStringLiteral("big.bin"));
    EXPECT_EQ(paused.status, FileCardCache::pausedStatus);
    ASSERT_TRUE(paused.pendingUploadID);
    EXPECT_FALSE(paused.transfer);
    // A card paused while it was queued had not yet been given an upload id.
    EXPECT_FALSE(only(QStringLiteral("waiting.txt")).pendingUploadID);

    cards->upload(bigID);
    cards->upload(waitingID);
    waitIdle();
    EXPECT_EQ(only(QStringLiteral("big.bin")).transfer->id(), *paused.pendingUploadID);
    EXPECT_TRUE(only(QStringLiteral("waiting.txt")).transfer);
    // The retry carried on the first attempt, so there are two transfers and not a third left
    // over.
    EXPECT_EQ(service.transferIds(account).size(), 2);
}

TEST_F(FileCardsTest, ReconcilesWithTheListing)
{
    auto other = makeClient(ClientSetup{QStringLiteral("device-b"), QStringLiteral("Laptop")});
    const QString elsewhere =
        upload(other, writeFile(QStringLiteral("elsewhere.txt"), "from another device"));
    cards->capture({writeFile(QStringLiteral("local.txt"), "copied here")}, signedIn(), false);
    waitIdle();
    const FileCard local = only(QStringLiteral("local.txt"));

    refresh();
    EXPECT_EQ(names(), (QStringList{"local.txt", "elsewhere.txt"}));
    const FileCard fromListing = only(QStringLiteral("elsewhere.txt"));
    EXPECT_EQ(fromListing.id, elsewhere);
    // The bytes are on another device, so a card made from the listing has no local source.
    EXPECT_FALSE(fromListing.source);
    // The service counts in milliseconds and the card in seconds: 1,800,000,000,000 there is
    // 1,800,000,000 here.
    EXPECT_EQ(fromListing.created, service.transfer(elsewhere)->row.value("created").toDouble() / 1000.0);
    EXPECT_EQ(fromListing.status, fromListing.transfer->deliverySummary());

    // A transfer deleted elsewhere takes its card along; a card never uploaded stays.
    runUntilDone(other->deleteTransfer(elsewhere), limit);
    // No file was written at this path, so the card stays without a transfer.
    cards->capture({folder.filePath(QStringLiteral("never.txt"))}, FileCardBinding{account, libraryKey, true},
                   false);
    waitIdle();
    refresh();
    // Not being listed removes a card only if it had a transfer. The one that was never uploaded
    // has nothing that could have vanished.
    EXPECT_EQ(names(), (QStringList{"never.txt", "local.txt"}));
    EXPECT_EQ(only(QStringLiteral("local.txt")).transfer->id(), local.transfer->id());
}

TEST_F(FileCardsTest, IncomingFilesAreAnnouncedOnce)
{
    auto other = makeClient(ClientSetup{QStringLiteral("device-b"), QStringLiteral("Laptop")});
    const QString id = upload(other, writeFile(QStringLiteral("for-you.txt"), "sent"));
    const TransferItem item = listed(other, id);
    // This device must be known to the service before the other one can send to it.
    refresh();
    const QList<TransferDevice> devices = runUntilDone(other->devices(), limit);
    ASSERT_EQ(devices.size(), 1);
    runUntilDone(other->send(item, devices[0]), limit);
    cards->setNotice(std::nullopt);

    refresh();
    EXPECT_EQ(cards->notice(), QStringLiteral("1 incoming file · Open Inbox to receive"));
    cards->setNotice(std::nullopt);
    refresh();
    // The file is still waiting to be received, but it was known from the refresh before, so it is
    // not announced again.
    EXPECT_EQ(cards->notice(), std::nullopt);
    EXPECT_EQ(names(), (QStringList{"for-you.txt"}));
}

TEST_F(FileCardsTest, CardsOfOneTransferCollapseToTheFrontOne)
{
    const QString id = upload(makeClient(), writeFile(QStringLiteral("same.txt"), "the same bytes"));
    // Two cards that stand for the same transfer (an upload resumed from two cards of one file).
    FileCard front;
    front.name = QStringLiteral("front.txt");
    front.uploadedID = id;
    // Copies the card's own id as well, which is why a new one is set next: the two should share
    // the transfer but remain two cards.
    FileCard back = front;
    back.id = FileCard::newID();
    back.name = QStringLiteral("back.txt");
    // Written straight to the cache before the store has an owner, so the refresh finds both cards
    // there as if from an earlier run.
    FileCardCache(folder.filePath(QStringLiteral("data")), cacheKey).save({front, back}, account, 1);

    refresh();
    EXPECT_EQ(names(), (QStringList{"front.txt"}));
    EXPECT_EQ(only(QStringLiteral("front.txt")).transfer->id(), id);
}

TEST_F(FileCardsTest, TheSameFileCopiedTwiceIsOneTransferAndOneCard)
{
    const QString path = writeFile(QStringLiteral("twice.txt"), "copied twice");
    cards->capture({path}, signedIn(), false);
    waitIdle();
    const FileCard first = only(QStringLiteral("twice.txt"));
    ASSERT_TRUE(first.transfer);

    cards->capture({path}, signedIn(), false);
    waitIdle();
    // While both cards exist they stand for one file; once the second upload is done, a single
    // card is left.
    EXPECT_EQ(names(), (QStringList{"twice.txt"}));
    EXPECT_EQ(only(QStringLiteral("twice.txt")).transfer->id(), first.transfer->id());
    // Counted on the service too, so the second copy did not merely hide behind one card.
    EXPECT_EQ(runUntilDone(makeClient()->list(), limit).size(), 1);
}

TEST_F(FileCardsTest, ActionsReportInTheStatusLine)
{
    cards->capture({writeFile(QStringLiteral("doc.txt"), "a document with words")}, signedIn(), false);
    waitIdle();
    const QString id = cards->cards().value(0).id;

    cards->share(id);
    // Waiting after each action is needed, because a card ignores further actions while one is
    // running.
    waitIdle();
    EXPECT_EQ(only(QStringLiteral("doc.txt")).status, QStringLiteral("Sharing link copied"));
    // The status only claims the copy; the clipboard shows that it holds a link to this service.
    EXPECT_TRUE(clipboard.startsWith(service.baseUrl())) << clipboard.toStdString();

    cards->revoke(id);
    waitIdle();
    EXPECT_EQ(only(QStringLiteral("doc.txt")).status, QStringLiteral("Sharing link revoked"));

    cards->setKept(id);
    waitIdle();
    EXPECT_TRUE(only(QStringLiteral("doc.txt")).transfer->isKept());
    // The expected text comes from the card's current transfer, so it matches only if the status
    // was set from the same state.
    EXPECT_EQ(only(QStringLiteral("doc.txt")).status,
              only(QStringLiteral("doc.txt")).transfer->linkSummary());

    cards->index(id);
    // Set inside the call, so it can be read before anything is waited for.
    EXPECT_EQ(only(QStringLiteral("doc.txt")).status, QStringLiteral("Indexing contents…"));
    waitIdle();
    EXPECT_EQ(only(QStringLiteral("doc.txt")).status,
              only(QStringLiteral("doc.txt")).transfer->searchSummary());

    cards->remove(id);
    waitIdle();
    EXPECT_TRUE(cards->cards().isEmpty());
    EXPECT_TRUE(service.transferIds(account).isEmpty());
}

TEST_F(FileCardsTest, ASucceededChangeWhoseReloadFailsStillReadsAsDone)
{
    cards->capture({writeFile(QStringLiteral("doc.txt"), "words")}, signedIn(), false);
    waitIdle();
    const QString id = cards->cards().value(0).id;
    // The change goes through; the listing after it is refused.
    service.failNext(QStringLiteral("/api/transfers"),
                     FakeFault::status(500, R"({"error":"Listing is down"})"));
    cards->index(id);
    waitIdle();
    // With a working reload the status would be the transfer's search summary. This fixed text
    // takes its place when no new listing came.
    EXPECT_EQ(only(QStringLiteral("doc.txt")).status, QStringLiteral("Contents indexed"));
    // The failed reload concerns the whole list, so it goes to the notice and does not make the
    // card look failed.
    EXPECT_EQ(cards->notice(), QStringLiteral("The file list could not be refreshed: Listing is down"));
    // The next check reads through the result, so the test stops here if the service has no such
    // transfer.
    ASSERT_TRUE(service.transfer(only(QStringLiteral("doc.txt")).transfer->id()));
    EXPECT_TRUE(service.transfer(only(QStringLiteral("doc.txt")).transfer->id())
                    ->row.contains(QStringLiteral("searchMetadata")));
}

TEST_F(FileCardsTest, WithoutAClientActionsOnlySetTheNotice)
{
    cards->capture({writeFile(QStringLiteral("doc.txt"), "words")}, signedIn(), false);
    waitIdle();
    const FileCard card = cards->cards().value(0);
    // The second store reads the same cache file, so the first has to finish writing it.
    runUntilDone(cards->settled(), limit);
    // The same owner's saved cards, in a store that cannot build a client.
    auto noClient = std::make_unique<FileCards>(
        std::make_unique<FileCardCache>(folder.filePath(QStringLiteral("data")), cacheKey), nullptr);
    noClient->configure(signedIn());
    spinUntil([&] { return !noClient->cards().isEmpty(); }, limit);
    noClient->index(card.id);
    noClient->share(card.id);
    EXPECT_EQ(noClient->notice(), FileCards::signInNotice);
    // Both actions are refused inside the call and leave the card with the status it was saved
    // with.
    EXPECT_EQ(noClient->cards().value(0).status, card.status);
    EXPECT_FALSE(noClient->hasTask(card.id));
}

TEST_F(FileCardsTest, ABindingChangeDropsTheOldOwnersResults)
{
    cards->capture({writeFile(QStringLiteral("big.bin"), patternBytes(9 * 1024 * 1024))}, signedIn(), false);
    // Part of the file has been sent by now, so the upload is under way when the owner changes.
    spinUntil([this] { return cards->cards().value(0).progress > 0; }, limit);
    const QString signature = cards->signature();
    // The signature tells bindings apart, but it must not carry the key itself.
    EXPECT_FALSE(signature.contains(libraryKey));
    // Another owner, whose cache holds nothing: whatever shows afterwards came from the old binding's tasks.
    cards->configure(FileCardBinding{QStringLiteral("another-account"), VaultCrypto::randomKey(), true});
    EXPECT_NE(cards->signature(), signature);
    EXPECT_TRUE(cards->cards().isEmpty());
    // Gives late results of the old upload fifty turns of the event loop to arrive; one that was
    // still accepted would put a card into the new owner's list.
    for (int turn = 0; turn < 50; ++turn) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(cards->cards().isEmpty());
}

TEST_F(FileCardsTest, CaptureWhilePausedOnlySetsTheNotice)
{
    cards->capture({writeFile(QStringLiteral("x.txt"), "x")}, signedIn(), true);
    EXPECT_EQ(cards->notice(), QStringLiteral("Capture is paused"));
    EXPECT_TRUE(cards->cards().isEmpty());
    // A paused capture does not even bind the store to the owner it was given, so there is no
    // signature yet.
    EXPECT_TRUE(cards->signature().isEmpty());
}

} // namespace
} // namespace quorvel
