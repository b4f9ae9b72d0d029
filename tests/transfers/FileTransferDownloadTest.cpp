/*
 * Checks downloading: progress, delivery reports, integrity, clean-up of folders and the local
 * file names. Most tests upload a patterned file, list it to get an item with its key and hashes,
 * and download that item from the fake service, which can be told to damage chunks. Delivery
 * reports are read back from the service's request log and opened with the item's key, so tests
 * clear the log before the part they want to judge. Some reports go out after the download call
 * has ended, and those are waited for.
 */
#include "TransferTestSupport.h"

#include "runtime/Spawn.h"
#include "transfers/TransferRecords.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <sys/time.h>

namespace quorvel {

namespace {

// The size of a full chunk; one byte more needs a second chunk.
constexpr qint64 mib4 = 4194304;

class FileTransferDownloadTest : public TransferTest {
protected:
    // Sets the access and modification times of a file or folder to whole seconds. It returns void
    // because ASSERT_EQ can only be used in such a function.
    static void setModified(const QString& path, const QDateTime& moment)
    {
        const timeval times[2] = {{time_t(moment.toSecsSinceEpoch()), 0},
                                  {time_t(moment.toSecsSinceEpoch()), 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
    }

    // The delivery states this device posted for `item`, opened, in the order they were sent.
    QList<TransferState> reportedStates(const TransferItem& item,
                                        const QString& device = QStringLiteral("device-a"))
    {
        QList<TransferState> states;
        // Reads the whole log on each call, so reports from before the last clearRequests are not
        // seen.
        for (const FakeRequest& request : service.requests()) {
            if (!request.path.endsWith(QLatin1String("/delivery-state"))) {
                continue;
            }
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            // The associated data names the item and the device, so a report sealed for another
            // pair would fail to open here.
            const QByteArray plain =
                VaultCrypto::open(body.value(QStringLiteral("metadata")).toString(), item.key,
                                  QStringLiteral("file-state:") + item.id() + u':' + device);
            states.append(decodeRecord<TransferState>(plain));
        }
        return states;
    }

    // Hidden entries are included so that a leftover temporary file or folder is noticed too. A
    // downloads folder that does not exist gives an empty list.
    QStringList downloadEntries() const
    {
        return QDir(folder.filePath(QStringLiteral("downloads")))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    TransferItem uploaded(const std::shared_ptr<FileTransferClient>& client, qint64 size)
    {
        const QString path = writeFile(QStringLiteral("three.bin"), patternBytes(size));
        return listed(client, upload(client, path));
    }
};

TEST_F(FileTransferDownloadTest, ATrackedDownloadReportsEveryChunkThenDownloaded)
{
    auto client = makeClient();
    // Two full chunks and one of a single byte, which gives the three steps of progress below.
    const TransferItem item = uploaded(client, 2 * mib4 + 1);
    service.clearRequests();
    QList<double> progress;
    download(client, item, true, &progress);
    EXPECT_EQ(progress, (QList<double>{1.0 / 3, 2.0 / 3, 1.0}));
    QStringList states;
    for (const TransferState& state : reportedStates(item)) {
        EXPECT_EQ(state.name, QStringLiteral("Desk"));
        states.append(state.state + u' ' + QString::number(state.progress));
    }
    // Percentages are cut, not rounded: 2/3 is reported as 66. The first report, 0, goes out
    // before any chunk has arrived.
    EXPECT_EQ(states, (QStringList{"downloading 0", "downloading 33", "downloading 66", "downloading 100",
                                   "downloaded 100"}));
}

TEST_F(FileTransferDownloadTest, ADamagedChunkIsRefusedAndNothingIsSaved)
{
    struct Case {
        const char* name;
        std::function<void(const QString&)> damage;
        QString sentence;
    };
    auto client = makeClient();
    // Chunk 0 is full and chunk 1 is a single byte; the cases name the chunk they damage by these
    // numbers.
    const TransferItem item = uploaded(client, mib4 + 1);
    const QList<Case> cases{
        {"short", [&](const QString& id) { service.serveShortChunk(id, 1); },
         QStringLiteral("Incomplete download")},
        {"tampered", [&](const QString& id) { service.serveTamperedChunk(id, 0); },
         CipherError(CipherError::Kind::AuthenticationFailure).sentence()},
        // Last, as it is checked first: a full chunk's answer is cut off as soon as it runs past its length.
        {"long", [&](const QString& id) { service.serveLongChunk(id, 0); },
         QStringLiteral("Incomplete download")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage(item.id());
        // Otherwise the "failed" report of the round before would satisfy the wait at the end of
        // this one.
        service.clearRequests();
        EXPECT_EQ(failureOf(client->download(item, true, [](double) -> Task<void> { co_return; })),
                  c.sentence);
        EXPECT_TRUE(downloadEntries().isEmpty());
        // The "failed" report goes out after the call has ended.
        spinUntil(
            [&] { return !reportedStates(item).isEmpty() && reportedStates(item).last().state == "failed"; });
    }
}

TEST_F(FileTransferDownloadTest, ChunkHashesAreCheckedWhenTheItemHasThem)
{
    auto client = makeClient();
    TransferItem item = uploaded(client, mib4 + 5);

    TransferItem withoutHashes = item;
    // Without hashes the check is skipped and the file is still delivered.
    withoutHashes.chunkHashes = std::nullopt;
    EXPECT_EQ(readAll(download(client, withoutHashes)), patternBytes(mib4 + 5));

    TransferItem oneShort = item;
    // Two chunks but only one hash: a count that does not match is refused just like a wrong hash.
    oneShort.chunkHashes->removeLast();
    EXPECT_EQ(failureOf(client->download(oneShort, false, [](double) -> Task<void> { co_return; })),
              QStringLiteral("File integrity verification failed. Nothing was saved."));

    // The first chunk still matches its hash, so the failure comes from the second, after part of
    // the file has been accepted.
    TransferItem wrongHash = item;
    (*wrongHash.chunkHashes)[1] = (*wrongHash.chunkHashes)[0];
    EXPECT_EQ(failureOf(client->download(wrongHash, false, [](double) -> Task<void> { co_return; })),
              QStringLiteral("File integrity verification failed. Nothing was saved."));
    EXPECT_EQ(downloadEntries().size(), 1); // only the first, whole download
}

TEST_F(FileTransferDownloadTest, CancellingADownloadRemovesItsFolderAndStillReportsFailed)
{
    auto client = makeClient();
    const TransferItem item = uploaded(client, mib4 + 1);
    // The progress callback needs the handle, which exists only once spawn has returned. The
    // optional must therefore be filled before the first progress call reads it.
    std::optional<TaskHandle> handle;
    auto cancelAfterFirst = [&handle](double) -> Task<void> {
        handle->cancel();
        co_return;
    };
    // Captures nothing and takes its arguments by value, so the coroutine's frame owns all it uses
    // after this statement has ended.
    auto run = [](std::shared_ptr<FileTransferClient> client, TransferItem item,
                  FileTransferClient::Progress progress) -> Task<void> {
        Task<QString> downloading = client->download(item, true, progress); // named: see Task.h
        co_await std::move(downloading);
    };
    handle = spawn(run(client, item, cancelAfterFirst));
    spinUntil([&] { return handle->isDone(); });
    EXPECT_NE(handle->error(), nullptr);
    EXPECT_TRUE(downloadEntries().isEmpty());
    // The report must go out although the task that would have sent it was cancelled. The
    // emptiness check comes first because last() needs an entry.
    spinUntil(
        [&] { return !reportedStates(item).isEmpty() && reportedStates(item).last().state == "failed"; });
}

TEST_F(FileTransferDownloadTest, OldDownloadsAreSweptAndEachDownloadHasItsOwnFolder)
{
    auto client = makeClient();
    const TransferItem item = uploaded(client, 10);
    const QString first = download(client, item);
    const QString second = download(client, item);
    EXPECT_NE(QFileInfo(first).absolutePath(), QFileInfo(second).absolutePath());
    EXPECT_EQ(QFileInfo(first).fileName(), QFileInfo(second).fileName());
    EXPECT_EQ(unixMode(QFileInfo(first).absolutePath()), 0700);
    EXPECT_EQ(unixMode(folder.filePath(QStringLiteral("downloads"))), 0700);

    // A day and a bit later the first is swept by the next download; one made an hour ago stays.
    setModified(QFileInfo(first).absolutePath(), clock->now().addSecs(-86401));
    // Ages are counted from the test's clock: the first folder is 86,401 seconds old, one more
    // than a day, and this one 3,600.
    setModified(QFileInfo(second).absolutePath(), clock->now().addSecs(-3600));
    download(client, item);
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo::exists(second));

    // This removes downloads whatever their age, including the one that the sweep had just spared.
    FileTransferClient::removeDownloadLeftovers(folder.filePath(QStringLiteral("downloads")));
    EXPECT_TRUE(downloadEntries().isEmpty());
}

TEST_F(FileTransferDownloadTest, ReportsAreClampedAndASavedCopyIsNeverReportedAsDownloadingAgain)
{
    auto client = makeClient();
    TransferItem item = uploaded(client, 10);
    service.clearRequests();
    // 150 becomes 100 and, in the next call, -5 becomes 0.
    runUntilDone(client->report(item, QStringLiteral("downloading"), 150), limit);
    runUntilDone(client->report(item, QStringLiteral("downloading"), -5), limit);
    // From here on a "downloading" report for this item is dropped, which is why four calls leave
    // three reports.
    item.incomingState = QStringLiteral("saved");
    runUntilDone(client->report(item, QStringLiteral("downloading"), 10), limit);
    runUntilDone(client->report(item, QStringLiteral("saved"), 100), limit);
    QStringList states;
    for (const TransferState& state : reportedStates(item)) {
        states.append(state.state + u' ' + QString::number(state.progress));
    }
    EXPECT_EQ(states, (QStringList{"downloading 100", "downloading 0", "saved 100"}));

    ClientSetup anonymous;
    anonymous.deviceID = std::nullopt;
    service.clearRequests();
    // Without a device id there is no device to report for, so the call ends without a request.
    runUntilDone(makeClient(anonymous)->report(item, QStringLiteral("saved"), 100), limit);
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST(SafeNameTest, NamesFromOtherDevicesBecomeHarmlessLocalNames)
{
    // One visible character made of two code points, 8 bytes in UTF-8. Cutting between the two
    // would leave half a flag.
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    struct Case {
        QString name;
        QString safe;
    };
    // Names are cut to 200 visible characters and then to 255 bytes, keeping the extension. For
    // the last name, 125 letters of 2 bytes and ".pdf" make 254 bytes; one more letter would make
    // 256. Only "." and ".." are replaced as directory names, while "..." is an ordinary name.
    const QList<Case> cases{
        {QStringLiteral("a/b\\c:d.txt"), QStringLiteral("a_b_c_d.txt")},
        {QStringLiteral("line\nfeed\ttab\u200Bjoin"), QStringLiteral("line_feed_tab_join")},
        {QString(), QStringLiteral("download")},
        {QStringLiteral("."), QStringLiteral("download")},
        {QStringLiteral(".."), QStringLiteral("download")},
        {QStringLiteral("..."), QStringLiteral("...")},
        {QStringLiteral("/"), QStringLiteral("_")},
        {QString(300, u'x'), QString(200, u'x')},
        {flag.repeated(201), flag.repeated(31)}, // 200 flags are 1,600 bytes; 31 of 8 bytes fit in 255
        {QString(150, QChar(0x00E9)) + QStringLiteral(".pdf"),
         QString(125, QChar(0x00E9)) + QStringLiteral(".pdf")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileTransferClient::safeName(c.name), c.safe) << c.name.left(20).toStdString();
        EXPECT_LE(FileTransferClient::safeName(c.name).toUtf8().size(), 255);
    }
}

} // namespace

} // namespace quorvel
