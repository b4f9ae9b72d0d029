/*
 * Checks how a refresh brings the cards into line with the service's listing. A second client, the
 * laptop, uploads, sends and deletes behind the store's back, and the store learns of it at its
 * next refresh. Failures are set up before the request they are meant for, and the gate holds an
 * answer back so that a test can act while a request is under way. Between refreshes the tests
 * clear the notice, so that a later one can be told from an earlier one.
 */
#include "filecards/FileCardsTestSupport.h"

#include "runtime/Spawn.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quorvel {
namespace {

const QString listingPath = QStringLiteral("/api/transfers");

class FileCardReconcileTest : public FileCardsTest {
protected:
    void SetUp() override
    {
        // The base sets up first, because the client made next talks to the service that it
        // provides.
        FileCardsTest::SetUp();
        laptop = makeClient(ClientSetup{QStringLiteral("device-b"), QStringLiteral("Laptop")});
    }

    std::shared_ptr<FileTransferClient> laptop;

    // The service's listing as it answers now, with every row given twice.
    FakeResponse listingWithRowsTwice()
    {
        // An empty path asks for the listing itself. The temporary client lives to the end of the
        // whole statement, so it is there for as long as the request runs.
        const QByteArray body = runUntilDone(makeClient()->request(QString()), limit);
        QJsonObject listing = QJsonDocument::fromJson(body).object();
        QJsonArray doubled;
        for (const QJsonValue& row : listing.value(QStringLiteral("files")).toArray()) {
            doubled.append(row);
            doubled.append(row);
        }
        // toArray gave a copy, so the doubled rows have to be put back into the object.
        listing.insert(QStringLiteral("files"), doubled);
        return FakeResponse::json(200, listing);
    }
};

TEST_F(FileCardReconcileTest, AListingThatRepeatsIdsStillReconciles)
{
    const QString known = upload(laptop, writeFile(QStringLiteral("known.txt"), "known"));
    const QString fresh = upload(laptop, writeFile(QStringLiteral("fresh.txt"), "fresh"));
    // Linked through the uploaded id alone: its name differs from the one on the service, and no
    // file is written at its path.
    FileCard linked = localCard(QStringLiteral("here.txt"), folder.filePath(QStringLiteral("here.txt")));
    linked.uploadedID = known;
    seed({linked}, signedIn());

    // The listing is fetched while the lambda is being built, which is before failNext is called.
    // Fetching it inside the lambda would send a request from within the answer to another.
    service.failNext(listingPath, FakeFault::custom([answer = listingWithRowsTwice()](const FakeRequest&) {
                         return answer;
                     }));
    refresh();
    // Four rows for two transfers give two cards. The known one keeps its local name and is not
    // added a second time.
    EXPECT_EQ(names(), (QStringList{"here.txt", "fresh.txt"}));
    EXPECT_EQ(only(QStringLiteral("here.txt")).transfer->id(), known);
    // A card made from the listing takes the transfer's id as its own.
    EXPECT_EQ(only(QStringLiteral("fresh.txt")).id, fresh);
}

TEST_F(FileCardReconcileTest, IncomingFilesSavedHereGetACardButNoAnnouncement)
{
    refresh(); // this device registers, so the laptop can send to it
    const QList<TransferDevice> devices = runUntilDone(laptop->devices(), limit);
    ASSERT_EQ(devices.size(), 1);
    const QString kept = upload(laptop, writeFile(QStringLiteral("kept.txt"), "kept"));
    const QString waiting = upload(laptop, writeFile(QStringLiteral("waiting.txt"), "waiting"));
    runUntilDone(laptop->send(listed(laptop, kept), devices[0]), limit);
    runUntilDone(laptop->send(listed(laptop, waiting), devices[0]), limit);
    // Another client for this same device, so its report of "saved" counts as coming from here,
    // although the store took no part in it.
    const auto here = makeClient();
    runUntilDone(here->report(listed(here, kept), QStringLiteral("saved"), 100), limit);

    cards->setNotice(std::nullopt);
    refresh();
    // Two files were sent but one is counted: kept.txt is already saved here, so there is nothing
    // left to receive.
    EXPECT_EQ(cards->notice(), QStringLiteral("1 incoming file · Open Inbox to receive"));
    QStringList sorted = names();
    sorted.sort();
    EXPECT_EQ(sorted, (QStringList{"kept.txt", "waiting.txt"}));
}

// The notice counts the files newly sent to this device in the form that agrees with their number; a
// refresh that finds none says nothing.
TEST_F(FileCardReconcileTest, TheIncomingNoticeReadsInTheFormOfItsNumber)
{
    refresh(); // this device registers, so the laptop can send to it
    const QList<TransferDevice> devices = runUntilDone(laptop->devices(), limit);
    ASSERT_EQ(devices.size(), 1);
    // The rounds build on each other. In the last one three files have been sent in all, but the
    // notice says 2, since the one from the round before is already known.
    const QList<std::pair<int, std::optional<QString>>> cases{
        {0, std::nullopt},
        {1, QStringLiteral("1 incoming file · Open Inbox to receive")},
        {2, QStringLiteral("2 incoming files · Open Inbox to receive")},
    };
    // Counts on across the rounds to keep the names apart: sent-1 in the second round, sent-2 and
    // sent-3 in the third.
    int sent = 0;
    for (const auto& [newlySent, notice] : cases) {
        for (int i = 0; i < newlySent; ++i) {
            const QString id = upload(laptop, writeFile(QStringLiteral("sent-%1.txt").arg(++sent), "words"));
            runUntilDone(laptop->send(listed(laptop, id), devices[0]), limit);
        }
        cards->setNotice(std::nullopt);
        refresh();
        EXPECT_EQ(cards->notice(), notice) << newlySent;
    }
}

TEST_F(FileCardReconcileTest, ABusyCardOutlivesItsVanishedTransferUntilItsTaskEnds)
{
    cards->capture({writeFile(QStringLiteral("doc.txt"), "words")}, signedIn(), false);
    waitIdle();
    const FileCard card = only(QStringLiteral("doc.txt"));
    // Holding the answer to the share request keeps the card busy for as long as the test needs.
    service.failNext(
        listingPath + QStringLiteral("/") + card.transfer->id() + QStringLiteral("/share"),
        gate.holding(FakeResponse::json(500, {{QStringLiteral("error"), QStringLiteral("Held")}})));
    cards->share(card.id);
    // Without this wait the delete could reach the service before the share request does.
    spinUntil([this] { return gate.arrived() == 1; }, limit);
    runUntilDone(laptop->deleteTransfer(card.transfer->id()), limit);

    refresh();
    // The listing no longer has the transfer, but the running task still needs a card to report
    // to.
    EXPECT_EQ(names(), (QStringList{"doc.txt"}));
    gate.open();
    waitIdle();
    // The held error lands on the card, which would have had nowhere to go if the refresh had
    // removed it.
    EXPECT_EQ(only(QStringLiteral("doc.txt")).status, QStringLiteral("Held"));
    refresh();
    EXPECT_TRUE(cards->cards().isEmpty());
}

TEST_F(FileCardReconcileTest, ARefreshWhileAnotherListsReturnsAtOnce)
{
    service.failNext(listingPath,
                     gate.holding(FakeResponse::json(200, {{QStringLiteral("files"), QJsonArray()}})));
    // Spawned and not run to its end, because this refresh cannot finish before the gate opens.
    const TaskHandle first = spawn(cards->refresh(signedIn()));
    spinUntil([this] { return gate.arrived() == 1; }, limit);

    cards->setNotice(QStringLiteral("untouched"));
    // That this call returns at all is part of the test: a refresh that queued behind the first
    // would wait for a gate that is still closed.
    refresh();
    EXPECT_EQ(cards->notice(), QStringLiteral("untouched"));
    EXPECT_EQ(requestsTo(QStringLiteral("GET"), listingPath), 1);
    gate.open();
    spinUntil([&] { return first.isDone(); }, limit);

    // Signed out there is nothing to list and nothing to say.
    cards->setNotice(std::nullopt);
    runUntilDone(cards->refresh(FileCardBinding{}), limit);
    EXPECT_EQ(cards->notice(), std::nullopt);
    EXPECT_EQ(requestsTo(QStringLiteral("GET"), listingPath), 1);
}

TEST_F(FileCardReconcileTest, AFailedListingSaysSoAndKeepsTheCards)
{
    cards->capture({writeFile(QStringLiteral("doc.txt"), "words")}, signedIn(), false);
    waitIdle();
    service.failNext(listingPath, FakeFault::status(503, R"({"error":"Service unavailable"})"));
    refresh();
    EXPECT_EQ(cards->notice(), QStringLiteral("Service unavailable"));
    // A failed listing must not be taken for an empty one, which would remove this card.
    EXPECT_EQ(names(), (QStringList{"doc.txt"}));
}

TEST_F(FileCardReconcileTest, ARefreshCancelledWhileListingSaysNothingAndTheNextOneRuns)
{
    cards->capture({writeFile(QStringLiteral("doc.txt"), "words")}, signedIn(), false);
    waitIdle();
    // The panel hides while its refresh waits for the listing: the refresh's task is cancelled.
    service.failNext(listingPath,
                     gate.holding(FakeResponse::json(200, {{QStringLiteral("files"), QJsonArray()}})));
    const TaskHandle hidden = spawn(cards->refresh(signedIn()));
    spinUntil([this] { return gate.arrived() == 1; }, limit);
    hidden.cancel();
    // The gate is still closed here, so the cancelled refresh ends without waiting for its answer.
    spinUntil([&] { return hidden.isDone(); }, limit);
    gate.open();
    EXPECT_EQ(cards->notice(), std::nullopt);
    // The held answer is an empty list: had it been applied, the card would be gone.
    EXPECT_EQ(names(), (QStringList{"doc.txt"}));

    // The next showing refreshes for real, and a failure then is still reported.
    service.failNext(listingPath, FakeFault::status(503, R"({"error":"Service unavailable"})"));
    // If the cancelled refresh still counted as running, this one would return at once and leave
    // the notice empty.
    refresh();
    EXPECT_EQ(cards->notice(), QStringLiteral("Service unavailable"));
    cards->setNotice(std::nullopt);
    runUntilDone(laptop->deleteTransfer(only(QStringLiteral("doc.txt")).transfer->id()), limit);
    refresh();
    EXPECT_EQ(cards->notice(), std::nullopt);
    EXPECT_TRUE(cards->cards().isEmpty());
}

TEST_F(FileCardReconcileTest, ACardWhoseTransferCanNoLongerBeOpenedStaysMarked)
{
    cards->capture(
        {writeFile(QStringLiteral("doc.txt"), "words"), writeFile(QStringLiteral("gone.txt"), "bye")},
        signedIn(), false);
    waitIdle();
    const FileCard doc = only(QStringLiteral("doc.txt"));
    const FileCard gone = only(QStringLiteral("gone.txt"));
    // Both transfers are used below, so the test stops here if either is absent.
    ASSERT_TRUE(doc.transfer && gone.transfer);
    // One row no longer agrees with its sealed metadata; the other is deleted on another device.
    service.editRow(doc.transfer->id(), {{QStringLiteral("size"), doc.transfer->record.size + 1}});
    runUntilDone(laptop->deleteTransfer(gone.transfer->id()), limit);

    refresh();
    // A row that is listed but cannot be opened keeps its card, while a row that is no longer
    // listed takes its card along.
    EXPECT_EQ(names(), (QStringList{"doc.txt"}));
    EXPECT_EQ(only(QStringLiteral("doc.txt")).status, FileCards::unreadableStatus);
    // The store saves what it shows: the marked card, not a list without it.
    spinUntil(
        [this] {
            try {
                // A cache object made for each try reads the file again, so the check sees what is
                // on disk and not what the store holds in memory.
                const QList<FileCard> saved =
                    FileCardCache(folder.filePath(QStringLiteral("data")), cacheKey).load(signedIn().owner());
                // Both conditions are needed, as an earlier save may still hold the two unmarked
                // cards.
                return saved.size() == 1 && saved.first().status == FileCards::unreadableStatus;
            } catch (const std::exception&) { // not written yet
                return false;
            }
        },
        limit);

    // Deleted on the service, it goes.
    runUntilDone(laptop->deleteTransfer(doc.transfer->id()), limit);
    refresh();
    EXPECT_TRUE(cards->cards().isEmpty());
}

} // namespace
} // namespace quorvel
