/*
 * Checks what a client makes of the rows the service returns: files, deliveries, search records
 * and devices. Some tests send real uploads between two clients of one account; others put
 * hand-sealed rows into the fake service to reach states that a normal upload does not produce. An
 * item is a snapshot of one listing, so tests list again after each step that changes the
 * service's state. A part that does not open is left out or counted, without making the rest of
 * the listing fail.
 */
#include "TransferTestSupport.h"

#include "platform/Base64.h"
#include "records/AccountCrypto.h"

#include <QJsonArray>

namespace quorvel {

namespace {

constexpr qint64 mib4 = 4194304;

class FileTransferListingTest : public TransferTest {
protected:
    // A row sealed as an upload would seal it, with `edit` applied to the metadata before sealing.
    QJsonObject sealedRow(const QString& id, qint64 rowSize, qint64 rowChunks, TransferMetadata metadata,
                          const QString& fileKey, const QString& wrapKey)
    {
        // The row's size and chunk count are given apart from the metadata so that a test can make
        // them disagree. The file key seals the metadata and is itself sealed, as a JSON string,
        // under the wrap key. Both use the row's id as associated data, so neither opens in
        // another row.
        return QJsonObject{
            {QStringLiteral("id"), id},
            {QStringLiteral("size"), rowSize},
            {QStringLiteral("chunks"), rowChunks},
            {QStringLiteral("metadata"),
             VaultCrypto::seal(encodeRecord(metadata), fileKey, QStringLiteral("file-meta:") + id)},
            {QStringLiteral("wrappedKey"),
             VaultCrypto::seal('"' + fileKey.toUtf8() + '"', wrapKey, QStringLiteral("file-key:") + id)},
            {QStringLiteral("created"), 1000.0},
            {QStringLiteral("expires"), 2000.0},
            {QStringLiteral("shared"), 0}};
    }

    static QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }
    // The form in which the metadata holds chunk hashes: the SHA-256 of a chunk, in base64.
    static QString hashOf(const QByteArray& bytes) { return encodeBase64(AccountCrypto::sha256(bytes)); }

    // Changes only the device's id and name, so this client shares the account and library key and
    // can open what the first one uploads.
    std::shared_ptr<FileTransferClient> secondDevice()
    {
        ClientSetup setup;
        setup.deviceID = QStringLiteral("device-b");
        setup.deviceName = QStringLiteral("Laptop");
        return makeClient(setup);
    }
};

TEST_F(FileTransferListingTest, AFileSentToASecondDeviceIsReceivedThereWithDeliveryStates)
{
    auto desk = makeClient();
    auto laptop = secondDevice();
    runUntilDone(laptop->list(), limit); // registers the laptop
    const QString id =
        upload(desk, writeFile(QStringLiteral("notes.txt"), QByteArrayLiteral("shared notes")));

    const QList<TransferDevice> devices = runUntilDone(desk->devices(), limit);
    ASSERT_EQ(devices.size(), 1); // never the desk itself
    EXPECT_EQ(devices.first().id, QStringLiteral("device-b"));
    EXPECT_EQ(devices.first().name, QStringLiteral("Laptop"));
    EXPECT_EQ(devices.first().platform, QStringLiteral("Linux"));

    const TransferItem sent = listed(desk, id);
    EXPECT_EQ(sent.deliverySummary(), QStringLiteral("Uploaded · ready to download"));
    EXPECT_EQ(sent.searchSummary(), QStringLiteral("Contents indexed"));
    // The laptop must have registered before this: the service refuses to send to a device it does
    // not know.
    runUntilDone(desk->send(sent, devices.first()), limit);

    TransferItem incoming = listed(laptop, id);
    EXPECT_EQ(incoming.name, QStringLiteral("notes.txt"));
    EXPECT_EQ(incoming.incomingFrom, QStringLiteral("Desk"));
    // The laptop has not reported anything yet, so the note falls back to waiting for a
    // confirmation.
    EXPECT_EQ(incoming.incomingState, std::nullopt);
    EXPECT_EQ(incoming.deliveryNote, QStringLiteral("From Desk · Waiting for device confirmation"));
    EXPECT_EQ(incoming.search->text, QStringLiteral("shared notes"));

    // The tracked download posts the delivery states itself; nothing else is needed for
    // "downloaded" to appear on both devices.
    EXPECT_EQ(readAll(download(laptop, incoming, true)), QByteArrayLiteral("shared notes"));
    // The item held so far still shows the old state, as reports change the service and not the
    // item.
    incoming = listed(laptop, id);
    EXPECT_EQ(incoming.incomingState, QStringLiteral("downloaded"));
    EXPECT_EQ(incoming.deliveryNote, QStringLiteral("From Desk · Downloaded · ready to save or open"));
    EXPECT_EQ(listed(desk, id).destinations,
              QList<QString>{QStringLiteral("Laptop: Downloaded · ready to save or open")});

    runUntilDone(laptop->report(incoming, QStringLiteral("saved"), 100), limit);
    // The fresh item matters for the download below: the client goes by the item's own "saved"
    // state when it holds back "downloading" reports.
    incoming = listed(laptop, id);
    EXPECT_EQ(incoming.incomingState, QStringLiteral("saved"));
    EXPECT_EQ(listed(desk, id).deliverySummary(), QStringLiteral("Laptop: Saved"));
    // Downloading the saved file again leaves "saved" as the state the desk sees.
    download(laptop, incoming, true);
    EXPECT_EQ(listed(desk, id).deliverySummary(), QStringLiteral("Laptop: Saved"));
}

TEST_F(FileTransferListingTest, RowsThatCannotBeOpenedAreSkippedCountedAndDeletableById)
{
    auto client = makeClient();
    const QString good = upload(client, writeFile(QStringLiteral("good.txt"), QByteArrayLiteral("good")));
    const QString key = VaultCrypto::randomKey();
    const QString hash = hashOf(QByteArrayLiteral("x"));
    struct Case {
        const char* what;
        qint64 rowSize;
        qint64 rowChunks;
        TransferMetadata metadata;
        // False by default, so only the case that needs a foreign library has to name it.
        bool otherLibrary = false;
    };
    // Each row breaks one rule. 5,000,000 bytes are more than the 4,194,304 of one chunk and need
    // two; 4,194,305 bytes also need two chunks and therefore two hashes; and a hash has to be 32
    // bytes long once decoded.
    const QList<Case> cases{
        {"sealed under another library", 1, 1, {QStringLiteral("a"), 1, QList<QString>{hash}}, true},
        {"size 0", 0, 0, {QStringLiteral("a"), 0, std::nullopt}},
        {"size differs from the row", 2, 1, {QStringLiteral("a"), 1, std::nullopt}},
        {"above the largest size",
         FileTransferClient::maximumSize + 1,
         26,
         {QStringLiteral("a"), FileTransferClient::maximumSize + 1, std::nullopt}},
        {"5,000,000 bytes in one chunk", 5000000, 1, {QStringLiteral("a"), 5000000, std::nullopt}},
        {"one hash short", mib4 + 1, 2, {QStringLiteral("a"), mib4 + 1, QList<QString>{hash}}},
        {"a hash of 31 bytes",
         1,
         1,
         {QStringLiteral("a"), 1, QList<QString>{encodeBase64(QByteArray(31, 'h'))}}},
    };
    QList<QString> badIds;
    for (const Case& c : cases) {
        const QString id = newId();
        badIds.append(id);
        // Put straight into the service, since the client's own upload would not produce such
        // rows. The wrong library key is drawn anew, so the file key in that row cannot be
        // unwrapped.
        service.putRow(account, sealedRow(id, c.rowSize, c.rowChunks, c.metadata, key,
                                          c.otherLibrary ? VaultCrypto::randomKey() : libraryKey));
    }
    // Exactly one chunk for exactly 4 MiB, and a row without hashes, are fine.
    const QString exact = newId();
    service.putRow(account,
                   sealedRow(exact, mib4, 1, {QStringLiteral("exact"), mib4, std::nullopt}, key, libraryKey));

    const TransferListing listing = runUntilDone(client->listing(), limit);
    QList<QString> listedIds;
    for (const TransferItem& item : listing.items) {
        listedIds.append(item.id());
    }
    // The order of the rows is not what is being tested, so both sides are sorted before they are
    // compared.
    std::sort(listedIds.begin(), listedIds.end());
    QList<QString> expected{good, exact};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listedIds, expected);
    QList<QString> unreadable = listing.unreadable;
    std::sort(unreadable.begin(), unreadable.end());
    std::sort(badIds.begin(), badIds.end());
    EXPECT_EQ(unreadable, badIds);
    // The seven are the cases above; the good upload and the exact row do not count.
    EXPECT_EQ(listing.notice(), QStringLiteral("7 transfers could not be opened. You can delete them."));

    for (const QString& id : listing.unreadable) {
        // Deleting takes the bare id because a row that did not open gives neither an item nor a
        // key.
        runUntilDone(client->deleteTransfer(id), limit);
    }
    EXPECT_TRUE(runUntilDone(client->listing(), limit).unreadable.isEmpty());
}

// The notice of rows that did not open agrees in number with them; with none there is no notice.
TEST(TransferListingNoticeTest, ReadsInTheFormOfItsNumber)
{
    const QList<std::pair<QList<QString>, QString>> cases{
        {{}, QString()},
        {{QStringLiteral("a")}, QStringLiteral("1 transfer could not be opened. You can delete it.")},
        {{QStringLiteral("a"), QStringLiteral("b")},
         QStringLiteral("2 transfers could not be opened. You can delete them.")},
    };
    for (const auto& [unreadable, notice] : cases) {
        // Only the unreadable ids are set; the notice depends on their number and not on the
        // items.
        EXPECT_EQ(TransferListing{.unreadable = unreadable}.notice(), notice) << unreadable.size();
    }
}

TEST_F(FileTransferListingTest, DeliveryLinesUseReceiptsAndTheNewestReportMadeAfterTheSend)
{
    auto client = makeClient();
    const QString key = VaultCrypto::randomKey();
    const QString id = newId();
    QJsonObject row = sealedRow(id, 3, 1, {QStringLiteral("report.pdf"), 3, std::nullopt}, key, libraryKey);
    // Seals under the file's key, not the library key: destinations, states and receipts can be
    // read by whoever can open the file.
    auto seal = [&](const QByteArray& plain, const QString& aad) {
        return VaultCrypto::seal(plain, key, aad);
    };
    // The device's id is part of the associated data, so a destination copied to another device's
    // row would not open.
    auto destination = [&](const QString& device, const QString& name) {
        return seal(encodeRecord(TransferDestination{name, QStringLiteral("Desk")}),
                    QStringLiteral("file-send:") + id + u':' + device);
    };
    auto state = [&](const QString& device, const QString& text, qint64 progress) {
        return seal(encodeRecord(TransferState{QStringLiteral("x"), text, progress}),
                    QStringLiteral("file-state:") + id + u':' + device);
    };
    // The receipt for "c" is sealed as if it were for "x". It does not open and is dropped, so it
    // cannot count as a confirmation for the phone.
    row.insert(
        QStringLiteral("receipts"),
        QJsonArray{
            QJsonObject{{QStringLiteral("deviceId"), QStringLiteral("b")},
                        {QStringLiteral("metadata"),
                         seal("\"Tablet\"", QStringLiteral("file-receipt:") + id + QStringLiteral(":b"))},
                        {QStringLiteral("receivedAt"), 50.0}},
            QJsonObject{{QStringLiteral("deviceId"), QStringLiteral("c")},
                        {QStringLiteral("metadata"),
                         seal("\"Wrong\"", QStringLiteral("file-receipt:") + id + QStringLiteral(":x"))},
                        {QStringLiteral("receivedAt"), 60.0}}});
    // Four sends at time 10. The one to "e" cannot be opened, so it gives no name and no line in
    // the result.
    row.insert(QStringLiteral("deliveries"),
               QJsonArray{QJsonObject{{QStringLiteral("deviceId"), QStringLiteral("b")},
                                      {QStringLiteral("metadata"),
                                       destination(QStringLiteral("b"), QStringLiteral("Tablet"))},
                                      {QStringLiteral("sentAt"), 10.0}},
                          QJsonObject{{QStringLiteral("deviceId"), QStringLiteral("c")},
                                      {QStringLiteral("metadata"),
                                       destination(QStringLiteral("c"), QStringLiteral("Phone"))},
                                      {QStringLiteral("sentAt"), 10.0}},
                          QJsonObject{{QStringLiteral("deviceId"), QStringLiteral("d")},
                                      {QStringLiteral("metadata"),
                                       destination(QStringLiteral("d"), QStringLiteral("TV"))},
                                      {QStringLiteral("sentAt"), 10.0}},
                          QJsonObject{{QStringLiteral("deviceId"), QStringLiteral("e")},
                                      {QStringLiteral("metadata"), QStringLiteral("damaged")},
                                      {QStringLiteral("sentAt"), 10.0}}});
    // The update time decides which report is the newest; the position in the array does not.
    auto stateRow = [](const QString& device, const QString& sealed, double updated) {
        return QJsonObject{{QStringLiteral("deviceId"), device},
                           {QStringLiteral("metadata"), sealed},
                           {QStringLiteral("updated"), updated}};
    };
    // For the phone the report at 5 is older than the send at 10 and is ignored, and of those at
    // 20 and 30 the later one wins, giving "Saved".
    row.insert(
        QStringLiteral("deliveryStates"),
        QJsonArray{
            // Phone: one report from before the send, then two after it, the newest listed first.
            stateRow(QStringLiteral("c"), state(QStringLiteral("c"), QStringLiteral("failed"), 0), 5),
            stateRow(QStringLiteral("c"), state(QStringLiteral("c"), QStringLiteral("saved"), 100), 30),
            stateRow(QStringLiteral("c"), state(QStringLiteral("c"), QStringLiteral("downloading"), 40), 20),
            // TV: the newest report does not open, so there is no state even though an older one does.
            stateRow(QStringLiteral("d"), state(QStringLiteral("d"), QStringLiteral("downloading"), 40), 20),
            stateRow(QStringLiteral("d"), QStringLiteral("damaged"), 25)});
    service.putRow(account, row);

    const TransferItem item = listed(client, id);
    ASSERT_TRUE(item.receivedOn);
    ASSERT_EQ(item.receivedOn->size(), 1); // the receipt sealed for another device is dropped
    EXPECT_EQ(item.receivedOn->first().name, QStringLiteral("Tablet"));
    // The tablet has no report at all; its line comes from the receipt alone.
    EXPECT_EQ(item.destinations,
              (QList<QString>{QStringLiteral("Tablet: Downloaded"), QStringLiteral("Phone: Saved"),
                              QStringLiteral("TV: Waiting for device confirmation")}));
    EXPECT_EQ(item.deliveryNote,
              QStringLiteral("Tablet: Downloaded\nPhone: Saved\nTV: Waiting for device confirmation"));
    // None of the sends went to this client's own device, so the file does not count as incoming.
    EXPECT_EQ(item.incomingFrom, std::nullopt);
}

TEST_F(FileTransferListingTest, SearchTextIsCutToTheLimitAndAnUnreadableSearchIsDropped)
{
    auto client = makeClient();
    const QString key = VaultCrypto::randomKey();
    const QString longId = newId();
    QJsonObject row = sealedRow(longId, 1, 1, {QStringLiteral("a.txt"), 1, std::nullopt}, key, libraryKey);
    // Longer than the limit on purpose: a record from another device is cut on reading, whatever
    // length its sender allowed.
    row.insert(QStringLiteral("searchMetadata"),
               VaultCrypto::seal(
                   encodeRecord(TransferSearch{QString(40000, u'q'), QStringLiteral("Contents indexed")}),
                   key, QStringLiteral("file-search:") + longId));
    service.putRow(account, row);
    const QString damagedId = newId();
    QJsonObject damaged =
        sealedRow(damagedId, 1, 1, {QStringLiteral("b.txt"), 1, std::nullopt}, key, libraryKey);
    damaged.insert(QStringLiteral("searchMetadata"), QStringLiteral("not sealed"));
    service.putRow(account, damaged);

    const TransferItem cut = listed(client, longId);
    ASSERT_TRUE(cut.search);
    EXPECT_EQ(cut.search->text.size(), TransferSearch::limit);
    EXPECT_EQ(cut.search->status, QStringLiteral("Contents indexed"));
    // The file itself is still listed; a damaged search record costs only the search text.
    EXPECT_EQ(listed(client, damagedId).search, std::nullopt);
}

TEST_F(FileTransferListingTest, DevicesRegisterAtMostEvery900SecondsAndRenamingRegistersAtOnce)
{
    auto client = makeClient();
    runUntilDone(client->devices(), limit);
    // 600 seconds after the first registration, within the 900, so the next call must not register
    // again.
    clock->advance(std::chrono::minutes(10));
    runUntilDone(client->devices(), limit);
    EXPECT_EQ(requestsTo(QStringLiteral("POST"), QStringLiteral("/devices")), 1);
    clock->advance(std::chrono::minutes(6)); // 16 minutes after the first
    runUntilDone(client->devices(), limit);
    EXPECT_EQ(requestsTo(QStringLiteral("POST"), QStringLiteral("/devices")), 2);

    // 70 letters surrounded by blanks, a tab and a line break: the name is trimmed first and then
    // cut to 64.
    runUntilDone(client->renameDevice(QStringLiteral("  \n") + QString(70, u'n') + QStringLiteral(" \t")),
                 limit);
    EXPECT_EQ(client->deviceName(), QString(64, u'n'));
    // No time has passed since the second registration, so this one comes from the renaming and
    // not from the interval.
    EXPECT_EQ(requestsTo(QStringLiteral("POST"), QStringLiteral("/devices")), 3);
    // Opened separately from the client to show that the new name has reached the settings file
    // and not just the client's memory.
    QSettings settings(folder.filePath(QStringLiteral("prefs.conf")), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("transferDeviceName")).toString(), QString(64, u'n'));
    // What other devices see is the record at the service, sealed under the library key with the
    // device's id as associated data.
    const QJsonObject record =
        parseJson(VaultCrypto::open(service.devices(account).at(QStringLiteral("device-a")), libraryKey,
                                    QStringLiteral("transfer-device:device-a")))
            .toObject();
    EXPECT_EQ(record.value(QStringLiteral("name")).toString(), QString(64, u'n'));

    // Nothing is left after trimming, so the old name stays and no registration is sent.
    runUntilDone(client->renameDevice(QStringLiteral(" \n ")), limit);
    EXPECT_EQ(client->deviceName(), QString(64, u'n'));
    EXPECT_EQ(requestsTo(QStringLiteral("POST"), QStringLiteral("/devices")), 3);

    ClientSetup anonymous;
    anonymous.deviceID = std::nullopt;
    service.clearRequests();
    // A client without a device id can still ask for the devices but does not register itself.
    runUntilDone(makeClient(anonymous)->devices(), limit);
    EXPECT_EQ(requestsTo(QStringLiteral("POST"), QStringLiteral("/devices")), 0);
}

TEST_F(FileTransferListingTest, DeviceRowsThatCannotBeReadAreLeftOut)
{
    // Sealed just as a real registration would be, so the first three rows do open and are judged
    // by their content.
    auto seal = [&](const QJsonObject& record, const QString& id) {
        return VaultCrypto::seal(encodeJson(record), libraryKey, QStringLiteral("transfer-device:") + id);
    };
    // A missing platform is forgiven: the device is listed with "Device" in its place.
    service.addDevice(account, QStringLiteral("no-platform"),
                      seal({{QStringLiteral("name"), QStringLiteral("Old")}}, QStringLiteral("no-platform")),
                      1);
    // A missing name is not forgiven, as there would be nothing to show for the device.
    service.addDevice(
        account, QStringLiteral("no-name"),
        seal({{QStringLiteral("platform"), QStringLiteral("Linux")}}, QStringLiteral("no-name")), 2);
    // The name is fine here, but a value that is not a string makes the whole record unreadable.
    service.addDevice(account, QStringLiteral("number"),
                      seal({{QStringLiteral("name"), QStringLiteral("N")}, {QStringLiteral("build"), 7}},
                           QStringLiteral("number")),
                      3);
    // The record is complete but sealed under a foreign key, so it does not open.
    service.addDevice(account, QStringLiteral("other-key"),
                      VaultCrypto::seal(encodeJson({{QStringLiteral("name"), QStringLiteral("X")}}),
                                        VaultCrypto::randomKey(),
                                        QStringLiteral("transfer-device:other-key")),
                      4);
    const QList<TransferDevice> devices = runUntilDone(makeClient()->devices(), limit);
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices.first(), (TransferDevice{QStringLiteral("no-platform"), QStringLiteral("Old"),
                                               QStringLiteral("Device"), 1}));
}

TEST_F(FileTransferListingTest, SendingToAnUnknownDeviceFailsWithTheServicesRefusal)
{
    auto client = makeClient();
    const TransferItem item =
        listed(client, upload(client, writeFile(QStringLiteral("s.txt"), QByteArrayLiteral("s"))));
    // Caught by hand because the status is checked as well as the sentence. The device is built
    // here, since no listing would return one that is not registered.
    try {
        runUntilDone(client->send(item, TransferDevice{QStringLiteral("ghost"), QStringLiteral("Ghost"),
                                                       QStringLiteral("Linux"), 0}),
                     limit);
        // Without this the test would pass when the send succeeds, as the checks sit in the
        // handler.
        ADD_FAILURE() << "the send was accepted";
    } catch (const TransferRequestFailure& failure) {
        EXPECT_EQ(failure.status(), 404);
        EXPECT_EQ(failure.message(), QStringLiteral("Device not found"));
    }
}

} // namespace

} // namespace quorvel
