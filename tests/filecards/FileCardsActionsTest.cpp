/*
 * Runs the actions a user can take on a single file card and checks what reaches the status line,
 * the notice, the clipboard, the disk and the fake service. The fixture tests either upload a file
 * first, so that the card has a transfer, or seed cards that have a source path or nothing at all.
 * Accepted actions finish later, so a test calls them, waits with waitIdle and looks the card up
 * again by name; refusals are checked straight after the call. The two plain tests at the end need
 * no store: they run the search filter and the derived card content over tables of hand-built
 * cards.
 */
#include "filecards/FileCardsTestSupport.h"

#include "filecards/FileCardContent.h"

namespace quorvel {
namespace {

// Adds an upload shortcut and a scripted save dialog to the shared fixture. GoogleTest builds a
// new fixture for each test, so the answer and the noted names start empty every time.
class FileCardActionsTest : public FileCardsTest {
protected:
    // A card uploaded through the store, linked to its transfer.
    FileCard uploaded(const QString& name, const QByteArray& bytes)
    {
        // The last argument tells the store whether capture is paused; with true it would set a
        // notice and add no card.
        cards->capture({writeFile(name, bytes)}, signedIn(), false);
        waitIdle();
        // The caller gets a copy taken after the upload. Later actions change the card in the
        // store, not this copy, so tests can compare the two.
        return only(name);
    }

    // Answers the save question with `chosen`, noting the offered names.
    struct SaveAnswers : FileChooser {
        // Keeps a reference to the test rather than a copy of the answer, so a test can change
        // `chosen` between two saves after the store has taken over the chooser.
        explicit SaveAnswers(FileCardActionsTest& test) : test(test) {}
        Task<std::optional<QString>> chooseSaveLocation(QString, QString suggested) override
        {
            // Noted before the answer is given, so a cancelled save leaves an entry too.
            test.offeredNames.append(suggested);
            co_return test.chosen;
        }
        Task<std::optional<QString>> chooseFileToOpen(QString) override { co_return std::nullopt; }
        FileCardActionsTest& test;
    };

    // Empty stands for a cancelled dialog, which is the answer until a test sets a path.
    std::optional<QString> chosen;
    QStringList offeredNames;
};

TEST_F(FileCardActionsTest, CopyingPutsTheServiceCopyOnTheClipboardEvenWhenTheSourceIsThere)
{
    const FileCard card = uploaded(QStringLiteral("notes.txt"), "the bytes on the service");
    // The differing bytes tell the two files apart: if copying took the local file, the last check
    // would read the newer text.
    writeFile(QStringLiteral("notes.txt"), "changed here since"); // the source is still there
    cards->copy(card.id);
    waitIdle();
    EXPECT_EQ(only(QStringLiteral("notes.txt")).status,
              QStringLiteral("File copied. Paste it into your file manager or another app."));
    ASSERT_FALSE(copiedFile.isEmpty());
    // The clipboard names a file under the downloads folder and not the source path, because the
    // bytes had to be fetched first.
    EXPECT_TRUE(copiedFile.startsWith(folder.filePath(QStringLiteral("downloads"))))
        << copiedFile.toStdString();
    EXPECT_EQ(readAll(copiedFile), QByteArray("the bytes on the service"));
}

TEST_F(FileCardActionsTest, CardsWithoutTransferUseTheirSourceOrSayWhyNot)
{
    const QString present = writeFile(QStringLiteral("present.txt"), "here");
    const QString gone = folder.filePath(QStringLiteral("gone.pdf"));
    // Three stages of having no transfer: a source that exists, a source path with no file behind
    // it, and no source at all.
    seed({localCard(QStringLiteral("present.txt"), present), localCard(QStringLiteral("gone.pdf"), gone),
          localCard(QStringLiteral("nowhere.txt"), std::nullopt)},
         signedIn());
    cards->copy(only(QStringLiteral("present.txt")).id);
    // The cards are independent of each other, so both copies can be started before waiting once.
    cards->copy(only(QStringLiteral("gone.pdf")).id);
    waitIdle();
    // The copy that failed was asked for second, so this also shows that a failure leaves the
    // clipboard as it was.
    EXPECT_EQ(copiedFile, present);
    EXPECT_EQ(only(QStringLiteral("present.txt")).status,
              QStringLiteral("File copied. Paste it into your file manager or another app."));
    EXPECT_EQ(only(QStringLiteral("gone.pdf")).status,
              QStringLiteral("The source file moved. Copy it again from your file manager."));

    cards->preview(only(QStringLiteral("present.txt")).id);
    cards->preview(only(QStringLiteral("gone.pdf")).id);
    waitIdle();
    // With no transfer the source file itself is previewed, and the refused preview of the other
    // card does not take its place.
    EXPECT_EQ(cards->previewing(), present);
    EXPECT_EQ(only(QStringLiteral("gone.pdf")).status, QStringLiteral("The file is not ready for preview"));

    // Saving a copy does not test the source first; a card with nothing to save says so.
    cards->exportFile(only(QStringLiteral("nowhere.txt")).id);
    waitIdle();
    EXPECT_EQ(only(QStringLiteral("nowhere.txt")).status, QStringLiteral("Copy the source file again"));
    // None of the actions turned to the service for the content: a download would show up as
    // requests for chunks.
    EXPECT_EQ(requestsTo(QStringLiteral("GET"), QStringLiteral("/chunks/")), 0);
}

TEST_F(FileCardActionsTest, APreviewOfAFormatWithoutPreviewOnlySetsTheNotice)
{
    const QString archive = writeFile(QStringLiteral("archive.zip"), "zip");
    seed({localCard(QStringLiteral("archive.zip"), archive)}, signedIn());
    cards->preview(only(QStringLiteral("archive.zip")).id);
    // Checked without waiting, because the format is refused inside the call, before the card gets
    // a task.
    EXPECT_FALSE(cards->hasTask(only(QStringLiteral("archive.zip")).id));
    EXPECT_EQ(
        cards->notice(),
        QStringLiteral(
            "Preview is not available for this format. Use Save file to open it in an appropriate app."));
    EXPECT_EQ(cards->previewing(), std::nullopt);
}

TEST_F(FileCardActionsTest, SavingACopyWritesWhereTheUserChoseAndTellsTheService)
{
    const FileCard card = uploaded(QStringLiteral("report: final.txt"), "report text");
    QDir().mkpath(folder.filePath(QStringLiteral("saved")));
    // Installed while `chosen` is still empty, so the first save below meets a cancelled dialog.
    cards->setChooser(std::make_unique<SaveAnswers>(*this));

    // Cancelled: nothing changes and nothing is said.
    cards->exportFile(card.id);
    waitIdle();
    // Compared with the copy taken before the save, so even a short message about the cancelling
    // would show up here.
    EXPECT_EQ(only(card.name).status, card.status);

    chosen = folder.filePath(QStringLiteral("saved/copy.txt"));
    cards->exportFile(card.id);
    waitIdle();
    // The colon is replaced in the name offered for saving, while the card keeps its own name.
    // There are two entries because the cancelled dialog had been offered the name as well.
    EXPECT_EQ(offeredNames, (QStringList{"report_ final.txt", "report_ final.txt"}));
    EXPECT_EQ(readAll(*chosen), QByteArray("report text"));
    EXPECT_EQ(only(card.name).status, QStringLiteral("Saved to copy.txt"));
    const std::optional<FakeTransfer> stored = service.transfer(card.transfer->id());
    ASSERT_TRUE(stored);
    // States are kept by device id, so this device must have exactly one entry before it is read
    // with at, which throws for an absent key.
    ASSERT_EQ(stored->states.count(QStringLiteral("device-a")), 1u);
    const QString sealed =
        stored->states.at(QStringLiteral("device-a")).value(QStringLiteral("metadata")).toString();
    // The service holds the state as sealed text. Reading it back takes the transfer's own key and
    // a string made of the transfer id and the device id, so the test has to build that string
    // just as the store did.
    const TransferState report = fromJson<TransferState>(parseJson(VaultCrypto::open(
        sealed, card.transfer->key,
        QStringLiteral("file-state:") + card.transfer->id() + QStringLiteral(":device-a"))));
    EXPECT_EQ(report.state, QStringLiteral("saved"));
    EXPECT_EQ(report.progress, 100);
}

TEST_F(FileCardActionsTest, WithoutAClientLocalActionsOnlySetTheNotice)
{
    // The source exists and would do for a copy or a preview, so it is the lack of an account
    // alone that stops the actions below.
    const QString present = writeFile(QStringLiteral("present.txt"), "here");
    // An empty binding is the signed-out state. Its cards can still be shown, but there is no
    // client to act with.
    seed({localCard(QStringLiteral("present.txt"), present)}, FileCardBinding{});
    const QString id = only(QStringLiteral("present.txt")).id;
    cards->copy(id);
    cards->preview(id);
    cards->exportFile(id);
    // Nothing has to be waited for: the actions are turned down inside the call and start no task.
    EXPECT_EQ(cards->notice(), FileCards::signInNotice);
    EXPECT_FALSE(cards->hasTask(id));
    EXPECT_TRUE(copiedFile.isEmpty());
    EXPECT_EQ(cards->previewing(), std::nullopt);
    // The seeded text is still there, so being signed out is reported in the notice and not on the
    // card.
    EXPECT_EQ(only(QStringLiteral("present.txt")).status, QStringLiteral("Earlier status"));
    EXPECT_EQ(failureOf(cards->destinations()), QStringLiteral("Sign in to send files"));
}

TEST_F(FileCardActionsTest, SendingReportsTheDeliveryAndASecondRequestIsIgnored)
{
    const FileCard card = uploaded(QStringLiteral("for-laptop.txt"), "bytes");
    auto laptop = makeClient(ClientSetup{QStringLiteral("device-b"), QStringLiteral("Laptop")});
    // The laptop has to be registered with the service before it can be offered as a destination.
    runUntilDone(laptop->registerDevice(), limit);
    const QList<TransferDevice> devices = runUntilDone(cards->destinations(), limit);
    // Exactly one entry, so the store's own device is not among the places to send to.
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].name, QStringLiteral("Laptop"));

    cards->send(card.id, devices[0]);
    cards->send(card.id, devices[0]); // ignored while the first runs
    cards->share(card.id);            // so is any other action of the card
    waitIdle();
    // The requests are counted because the status cannot tell: two deliveries to the same laptop
    // could read just like one.
    EXPECT_EQ(requestsTo(QStringLiteral("POST"), QStringLiteral("/send")), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("POST"), QStringLiteral("/share")), 0);
    const FileCard sent = only(card.name);
    // The final status is derived from the card's updated transfer, so it names the device that
    // the file went to.
    EXPECT_EQ(sent.status, sent.transfer->deliverySummary());
    EXPECT_TRUE(sent.status.contains(QStringLiteral("Laptop"))) << sent.status.toStdString();
}

TEST_F(FileCardActionsTest, RemovingDeletesWhatTheServiceKnowsAndOnlyThat)
{
    // A card whose upload was prepared but which the service no longer knows (404 counts as deleted).
    FileCard prepared =
        localCard(QStringLiteral("prepared.txt"), writeFile(QStringLiteral("prepared.txt"), "p"));
    // Having this id but no transfer is the state of an upload that was begun and not finished.
    prepared.pendingUploadID = FileCard::newID();
    seed({prepared}, signedIn());
    cards->remove(prepared.id);
    waitIdle();
    EXPECT_TRUE(cards->cards().isEmpty());
    // The delete is still sent, since the card alone cannot tell whether the service holds
    // anything under the prepared id.
    EXPECT_EQ(requestsTo(QStringLiteral("DELETE"), *prepared.pendingUploadID), 1);

    // A card still waiting for its upload goes at once, without the service.
    const QString big = writeFile(QStringLiteral("big.bin"), patternBytes(9 * 1024 * 1024));
    const QString small = writeFile(QStringLiteral("small.txt"), "small");
    cards->capture({big, small}, signedIn(), false);
    const QString waiting = only(QStringLiteral("small.txt")).id;
    cards->remove(waiting);
    // Looked at before waitIdle, which shows that the removal happened inside the call.
    EXPECT_EQ(names(), (QStringList{"big.bin"}));
    EXPECT_FALSE(cards->hasTask(waiting));
    waitIdle();
    // Only big.bin arrived: the removed card did not come up for upload later.
    EXPECT_EQ(service.transferIds(account).size(), 1);
    // The count covers the whole test, so this one is the delete of the prepared card from the
    // first half; removing the waiting card added none.
    EXPECT_EQ(requestsTo(QStringLiteral("DELETE"), QStringLiteral("/api/transfers/")), 1);
}

TEST_F(FileCardActionsTest, ActionsThatNeedATransferIgnoreCardsWithoutOne)
{
    const QString present = writeFile(QStringLiteral("present.txt"), "here");
    seed({localCard(QStringLiteral("present.txt"), present)}, signedIn());
    const QString id = only(QStringLiteral("present.txt")).id;
    // Cleared so that a notice found below can only come from these actions.
    cards->setNotice(std::nullopt);
    cards->share(id);
    cards->revoke(id);
    cards->setKept(id);
    cards->index(id);
    cards->send(id, TransferDevice{});
    EXPECT_FALSE(cards->hasTask(id));
    // Being signed out sets a notice; an action that does not apply to the card is dropped
    // silently, with notice and status both unchanged.
    EXPECT_EQ(cards->notice(), std::nullopt);
    EXPECT_EQ(only(QStringLiteral("present.txt")).status, QStringLiteral("Earlier status"));
}

TEST(FileCardMatchTest, MatchesKindAgeAndEveryWord)
{
    // A fixed time in seconds instead of the clock keeps the age cases exact.
    const double now = 1'800'000'000;
    FileCard card;
    card.name = QStringLiteral("Quarterly Report.pdf");
    // Three days old: a limit of 2 days leaves the card out, one of 7 lets it in, and 0 means no
    // limit.
    card.created = now - 3 * 86400;
    FileCard incoming = card;
    // The same name and age with a transfer added, so where the two cards differ in the table it
    // is the transfer that decides.
    incoming.transfer = TransferItem{};
    incoming.transfer->incomingFrom = QStringLiteral("Laptop");
    incoming.transfer->search =
        TransferSearch{QStringLiteral("revenue grew in the north"), QStringLiteral("x")};
    struct Case {
        const char* name;
        // A reference, so the cards above have to outlive the table.
        const FileCard& card;
        QString query;
        QString kind;
        int days;
        bool matches;
    };
    // Every word has to be found, but not all in one place: for "north report" the first word is
    // in the search text and the second in the name. The to: and type: terms are conditions of
    // their own and must hold together.
    const Case cases[] = {
        {"empty query", card, {}, QStringLiteral("All"), 0, true},
        {"another kind", card, {}, QStringLiteral("Text"), 0, false},
        {"file kind", card, {}, QStringLiteral("File"), 0, true},
        {"older than the days", card, {}, QStringLiteral("All"), 2, false},
        {"within the days", card, {}, QStringLiteral("All"), 7, true},
        {"two words in any case and order", card, QStringLiteral("REPORT quarterly"), QStringLiteral("All"),
         0, true},
        {"one word missing", card, QStringLiteral("report annual"), QStringLiteral("All"), 0, false},
        {"to:me without a transfer", card, QStringLiteral("to:me"), QStringLiteral("All"), 0, false},
        {"to:me and type:file of an incoming file", incoming, QStringLiteral("to:me type:file"),
         QStringLiteral("All"), 0, true},
        {"another type", incoming, QStringLiteral("type:image"), QStringLiteral("All"), 0, false},
        {"a word of the search text", incoming, QStringLiteral("north report"), QStringLiteral("All"), 0,
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileCards::matches(c.card, c.query, c.kind, c.days, now), c.matches) << c.name;
    }
}

TEST(FileTrayCardContentTest, DerivesWhatTheCardShowsAndOffers)
{
    FileCard local;
    // With no extension there is nothing to put after the separator, so the expected type label
    // ends in "File · ".
    local.name = QStringLiteral("notes");
    local.source = QStringLiteral("/home/u/notes");
    FileCard listedOnly;
    listedOnly.name = QStringLiteral("Scan.HEIC");
    // One byte checks the singular form of the size text; cards whose size was not set are
    // expected to show none.
    listedOnly.size = 1;
    listedOnly.transfer = TransferItem{};
    listedOnly.transfer->incomingFrom = QStringLiteral("Phone");
    // Copies that change one thing at a time: first the state, then the name. A differing primary
    // button can therefore be put down to that one change.
    FileCard saved = listedOnly;
    saved.transfer->incomingState = QStringLiteral("saved");
    FileCard savedZip = saved;
    savedZip.name = QStringLiteral("bundle.zip");
    // Neither source nor transfer. There is nothing to upload again, so its menu lacks the retry
    // entry that the local card has.
    FileCard bare;
    bare.name = QStringLiteral("report.pdf");

    struct Case {
        const char* name;
        const FileCard& card;
        QString typeLabel;
        QString primary;
        std::optional<QString> size;
        QStringList menu;
    };
    // Asked of the transfer instead of being spelled out. One string serves all three incoming
    // cards, as the copies differ from the first only in state and name.
    const QString keep = listedOnly.transfer->retentionAction();
    const QStringList transferMenu = {
        "Copy file",           "Send to device…",   "Index contents for search", keep,    "Preview",
        "Receive / save file", "Copy sharing link", "Revoke sharing link",       "Delete"};
    // The primary button offers a preview only if the file is both saved here and of a format that
    // can be previewed. The saved zip meets the first condition but not the second, so it still
    // says "Receive file".
    const Case cases[] = {
        {"local card",
         local,
         QStringLiteral("File · "),
         QStringLiteral("Copy file"),
         std::nullopt,
         {"Copy file", "Retry upload", "Delete"}},
        {"card with neither",
         bare,
         QStringLiteral("File · PDF"),
         QStringLiteral("Copy file"),
         std::nullopt,
         {"Copy file", "Delete"}},
        {"incoming, not yet received", listedOnly, QStringLiteral("File · HEIC"),
         QStringLiteral("Receive file"), QStringLiteral("1 byte"), transferMenu},
        {"incoming and saved", saved, QStringLiteral("File · HEIC"), QStringLiteral("Open preview"),
         QStringLiteral("1 byte"), transferMenu},
        {"incoming and saved without preview", savedZip, QStringLiteral("File · ZIP"),
         QStringLiteral("Receive file"), QStringLiteral("1 byte"), transferMenu},
    };
    for (const Case& c : cases) {
        const FileCardContent content = FileCardContent::of(c.card);
        EXPECT_EQ(content.typeLabel, c.typeLabel) << c.name;
        EXPECT_EQ(content.primaryTitle, c.primary) << c.name;
        EXPECT_EQ(content.sizeText, c.size) << c.name;
        QStringList titles;
        for (const FileCardMenuEntry& entry : content.menu) {
            titles.append(entry.title);
        }
        EXPECT_EQ(titles, c.menu) << c.name;
        // The menus compared above all end in Delete, and that entry has to carry the destructive
        // mark.
        EXPECT_TRUE(content.menu.last().destructive) << c.name;
    }
}

} // namespace
} // namespace quorvel
