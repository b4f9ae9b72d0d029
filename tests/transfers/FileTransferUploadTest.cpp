/*
 * Drives uploads from a local file through to a download and checks what reaches the fake service
 * on the way. An upload hashes the file, calls the prepared callback with the transfer id, asks
 * for the upload status, sends the sealed chunks and then completes. A journal kept along the way
 * lets a later call with the same file go on under the same id, and it is gone after success. The
 * tests use the prepared callback as their hook: it runs before any chunk is sent, so a fault or a
 * file change made there hits a known point of the upload.
 */
#include "TransferTestSupport.h"

#include "runtime/AppError.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <sys/stat.h>

namespace quorvel {

namespace {

// The chunk size in plain bytes, 4 * 1024 * 1024. A file of exactly this size is one chunk; one
// byte more makes two.
constexpr qint64 mib4 = 4194304;

class FileTransferUploadTest : public TransferTest {
protected:
    // Gives an empty list when the folder does not exist, so it also serves for clients that keep
    // no journals on disk.
    QStringList journalFiles() const
    {
        return QDir(folder.filePath(QStringLiteral("journals")))
            .entryList({QStringLiteral("*.enc")}, QDir::Files);
    }

    // Every try counts, including those the service refused, so a chunk that failed twice and then
    // went through appears three times.
    QList<FakeRequest> chunkPuts() const
    {
        QList<FakeRequest> puts;
        for (const FakeRequest& request : service.requests()) {
            if (request.method == QLatin1String("PUT") && request.path.contains(QLatin1String("/chunks/"))) {
                puts.append(request);
            }
        }
        return puts;
    }
};

TEST_F(FileTransferUploadTest, FilesOfEverySizeGoUpSealedAndComeBackWhole)
{
    struct Case {
        qint64 size;
        qint64 chunks;
        qint64 lastSealed;
    };
    // Sealing adds 28 bytes to each chunk. For mib4 + 1 bytes the second chunk holds a single
    // byte, so its body is 1 + 28 = 29; 25 * mib4 is 100 MiB and fills 25 chunks with no
    // remainder.
    const QList<Case> cases{{1, 1, 29}, {mib4, 1, mib4 + 28}, {mib4 + 1, 2, 29}, {25 * mib4, 25, mib4 + 28}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The requests pile up across cases, and the chunk count below must cover this case alone.
        service.clearRequests();
        auto client = makeClient();
        const QByteArray bytes = patternBytes(c.size);
        const QString path = writeFile(QStringLiteral("file-%1.bin").arg(c.size), bytes);
        QList<double> progress;
        const QString id = upload(client, path, &progress);

        const QList<FakeRequest> puts = chunkPuts();
        ASSERT_EQ(puts.size(), c.chunks);
        EXPECT_EQ(puts.last().body.size(), c.lastSealed);
        EXPECT_EQ(progress.first(), 0.0);
        EXPECT_EQ(progress.last(), 1.0);
        // One report at the start and one after each chunk: two chunks give 0.0, 0.5 and 1.0.
        EXPECT_EQ(progress.size(), c.chunks + 1);
        EXPECT_TRUE(std::is_sorted(progress.cbegin(), progress.cend()));
        // Neither the content nor the name reaches the service in plain form.
        const QByteArray sample = bytes.left(64);
        for (const FakeRequest& request : service.requests()) {
            // The one-byte case skips the search, since a single byte can turn up in sealed data
            // by chance.
            EXPECT_TRUE(sample.size() < 64 || !request.body.contains(sample)) << request.path.toStdString();
            EXPECT_FALSE(request.body.contains("file-" + QByteArray::number(c.size)));
        }
        EXPECT_TRUE(journalFiles().isEmpty());

        const TransferItem item = listed(client, id);
        EXPECT_EQ(item.name, QStringLiteral("file-%1.bin").arg(c.size));
        EXPECT_EQ(item.record.chunks, c.chunks);
        const QString downloaded = download(client, item);
        EXPECT_EQ(readAll(downloaded), bytes);
        // Downloaded content is in plain form, so only the owner may read or write the file.
        EXPECT_EQ(unixMode(downloaded), 0600);
        EXPECT_EQ(QFileInfo(downloaded).fileName(), item.name);
        QFile::remove(path);
    }
}

TEST_F(FileTransferUploadTest, EmptyOversizedAndNonRegularFilesAreRefusedBeforeAnyRequest)
{
    auto client = makeClient();
    const QString empty = writeFile(QStringLiteral("empty.txt"), {});
    const QString oversized = writeFile(QStringLiteral("big.bin"), {});
    QFile big(oversized);
    // Sets the length without writing the content, so the file is one byte over the limit at
    // little cost.
    ASSERT_TRUE(big.resize(FileTransferClient::maximumSize + 1));
    QDir(folder.path()).mkdir(QStringLiteral("a-folder"));
    for (const QString& path : {empty, oversized, folder.filePath(QStringLiteral("a-folder"))}) {
        EXPECT_EQ(failureOf(client->upload(path, {}, [](double) -> Task<void> { co_return; })),
                  QStringLiteral("Choose a regular file between 1 byte and 100 MB"));
    }
    // The check is on the client's side: even the service's first answer would come too late.
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(FileTransferUploadTest, AnInterruptedUploadResumesWithOnlyTheMissingChunks)
{
    // Three chunks, numbered 0 to 2, the last with 10 bytes.
    const QString path = writeFile(QStringLiteral("resume.bin"), patternBytes(2 * mib4 + 10));
    QString firstId;
    QStringList prepared;
    {
        auto client = makeClient();
        FileTransferClient::Prepared failSecondChunk = [&](QString id) -> Task<void> {
            firstId = id;
            // The client tries a chunk three times, so all three have to fail before the upload
            // gives up. Chunk 0 has gone up by then.
            service.failNext(QStringLiteral("/api/transfers/%1/chunks/1").arg(id), FakeFault::status(500), 3);
            co_return;
        };
        EXPECT_EQ(failureOf(client->upload(path, failSecondChunk, [](double) -> Task<void> { co_return; })),
                  QStringLiteral("Transfer failed (500). Try again."));
        EXPECT_EQ(journalFiles().size(), 1);
    }
    service.clearRequests();
    auto resumed = makeClient(); // a new instance reads the journal from disk
    QList<double> progress;
    const QString id = upload(resumed, path, &progress, &prepared);
    EXPECT_EQ(id, firstId);
    // The prepared callback also runs on a resume, once and with the old id.
    EXPECT_EQ(prepared, QStringList{firstId});
    QStringList sent;
    for (const FakeRequest& put : chunkPuts()) {
        sent.append(put.path.section(u'/', -1));
    }
    EXPECT_EQ(sent, (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    // Chunk 0 is already on the service, so progress opens at 1/3 instead of 0.0. The values are
    // compared exactly.
    EXPECT_EQ(progress, (QList<double>{1.0 / 3, 2.0 / 3, 1.0}));
    EXPECT_EQ(readAll(download(resumed, listed(resumed, id))), readAll(path));
}

// A journal that cannot be trusted (a pipe or a huge file in its place, or one whose chunk count goes
// beyond the file's hashes) gives way to a fresh upload instead of blocking or reading past the hashes.
TEST_F(FileTransferUploadTest, AnUnusableJournalGivesWayToAFreshUpload)
{
    struct Case {
        const char* name;
        std::function<void(const QString& journal)> spoil;
    };
    // Opens a journal, lets the caller change its JSON and seals it again. The associated text is
    // "upload:" plus the file name without .enc, and it must be the same for opening and sealing.
    // The result still opens with the library key, so only the changed field can make the client
    // reject it.
    const auto reseal = [&](const QString& journal, const std::function<void(QJsonObject&)>& change) {
        const QString aad = QStringLiteral("upload:") + QFileInfo(journal).completeBaseName();
        QJsonObject json =
            QJsonDocument::fromJson(VaultCrypto::openAscii(readAll(journal), libraryKey, aad)).object();
        change(json);
        QFile file(journal);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(
            VaultCrypto::sealAscii(QJsonDocument(json).toJson(QJsonDocument::Compact), libraryKey, aad));
    };
    const Case cases[] = {
        {"a pipe",
         [](const QString& journal) {
             // mkfifo fails when the name is taken, so the journal has to go first. Opening a pipe
             // for reading normally waits for a writer, which is how a careless read would hang.
             QFile::remove(journal);
             ASSERT_EQ(::mkfifo(QFile::encodeName(journal).constData(), 0600), 0);
         }},
        {"a file beyond the bound",
         [](const QString& journal) {
             QFile file(journal);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             ASSERT_TRUE(file.resize(qint64(64) * 1024 * 1024)); // sparse
         }},
        {"more chunks than hashes",
         [&](const QString& journal) {
             // The file has 3 chunks and as many hashes; a count of 9 would lead to reads beyond
             // the end of the list.
             reseal(journal, [](QJsonObject& json) { json[QStringLiteral("chunks")] = 9; });
         }},
        {"not a journal",
         [](const QString& journal) {
             QFile file(journal);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write("not sealed");
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        // Name and content differ in each round, so no round can pick up the upload of an earlier
        // one.
        const QString path = writeFile(QStringLiteral("spoiled-%1.bin").arg(round),
                                       patternBytes(2 * mib4 + 10, char('a' + round)));
        QString firstId;
        {
            auto client = makeClient();
            FileTransferClient::Prepared failSecondChunk = [&](QString id) -> Task<void> {
                firstId = id;
                service.failNext(QStringLiteral("/api/transfers/%1/chunks/1").arg(id), FakeFault::status(500),
                                 3);
                co_return;
            };
            // The upload has to fail here, because a successful one would leave no journal to
            // spoil.
            EXPECT_FALSE(failureOf(client->upload(path, failSecondChunk, [](double) -> Task<void> {
                             co_return;
                         })).isEmpty());
        }
        const QStringList journals = journalFiles();
        ASSERT_EQ(journals.size(), 1);
        c.spoil(folder.filePath(QStringLiteral("journals/") + journals.first()));

        auto resumed = makeClient();
        const QString id = upload(resumed, path);
        // A new id shows that the spoiled journal was dropped and not partly used.
        EXPECT_NE(id, firstId);
        EXPECT_EQ(readAll(download(resumed, listed(resumed, id))), readAll(path));
        EXPECT_TRUE(journalFiles().isEmpty());
    }
}

TEST_F(FileTransferUploadTest, ATransferTheServiceHoldsWholeReturnsItsIdWithoutSendingChunks)
{
    const QString path = writeFile(QStringLiteral("ready.txt"), QByteArrayLiteral("ready content"));
    auto client = makeClient();
    QString id;
    FileTransferClient::Prepared failCompletion = [&](QString transferId) -> Task<void> {
        id = transferId;
        // Completion comes after the chunks, so this fault leaves the whole content on the service
        // and the journal in place.
        service.failNext(QStringLiteral("/api/transfers/%1/complete").arg(transferId),
                         FakeFault::status(503));
        co_return;
    };
    EXPECT_FALSE(
        failureOf(client->upload(path, failCompletion, [](double) -> Task<void> { co_return; })).isEmpty());
    // The completion went through after all (the answer was lost on the way back).
    runUntilDone(client->request(QStringLiteral("/%1/complete").arg(id), "POST"), limit);
    service.clearRequests();

    QList<double> progress;
    EXPECT_EQ(upload(client, path, &progress), id);
    // There is no 0.0 first: the status answer alone tells the client that nothing is left to
    // send.
    EXPECT_EQ(progress, QList<double>{1.0});
    EXPECT_TRUE(chunkPuts().isEmpty());
    EXPECT_EQ(requestsTo(QStringLiteral("POST"), QStringLiteral("/complete")), 0);
    EXPECT_TRUE(journalFiles().isEmpty());
}

TEST_F(FileTransferUploadTest, AGoneUploadRestartsOnceUnderANewIdAndKey)
{
    const QString path = writeFile(QStringLiteral("gone.txt"), QByteArrayLiteral("gone"));
    auto client = makeClient();
    // The first create request is answered with 410, which the client takes as a sign to start
    // over, not as a final failure.
    service.refuseCreates(410);
    QStringList prepared;
    const QString id = upload(client, path, nullptr, &prepared);
    // The callback runs once for each id, so a caller that stores the id must let the later one
    // replace the earlier.
    ASSERT_EQ(prepared.size(), 2);
    EXPECT_NE(prepared.first(), prepared.last());
    EXPECT_EQ(id, prepared.last());
    const QList<FakeRequest> creates = service.requests(QStringLiteral("/api/transfers"));
    ASSERT_GE(creates.size(), 2);
    EXPECT_NE(creates.at(0).body, creates.at(1).body); // new id, new key, new sealed texts
    EXPECT_EQ(readAll(download(client, listed(client, id))), QByteArrayLiteral("gone"));

    // Two refusals use up the single restart, and the second one reaches the caller.
    service.refuseCreates(410, 2);
    const QString other = writeFile(QStringLiteral("gone-twice.txt"), QByteArrayLiteral("twice"));
    EXPECT_EQ(failureOf(client->upload(other, {}, [](double) -> Task<void> { co_return; })),
              QStringLiteral("Upload expired"));
}

TEST_F(FileTransferUploadTest, AFailedChunkIsSentAgainWithTheSameSealedBytes)
{
    const QString path = writeFile(QStringLiteral("retry.txt"), QByteArrayLiteral("retry me"));
    auto client = makeClient();
    // Two failures are one short of the three tries, so the third goes through.
    service.failChunkUploads(2);
    QList<double> progress;
    upload(client, path, &progress);
    const QList<FakeRequest> puts = chunkPuts();
    ASSERT_EQ(puts.size(), 3);
    // All three bodies must match byte for byte: a retry repeats the sealed chunk and does not
    // seal the content anew.
    EXPECT_EQ(puts.at(0).body, puts.at(1).body);
    EXPECT_EQ(puts.at(1).body, puts.at(2).body);
    // Failed tries report no progress.
    EXPECT_EQ(progress, (QList<double>{0.0, 1.0}));
}

TEST_F(FileTransferUploadTest, AFileChangedAfterHashingIsNotCompleted)
{
    struct Case {
        const char* name;
        std::function<void(QFile&)> change;
        QString sentence;
    };
    // Growing the file changes its size, from 10 bytes to 11. The edit turns "0123456789" into
    // "012X456789", where the size stays the same and only the content can give it away. Each has
    // its own sentence.
    const QList<Case> cases{
        {"grown", [](QFile& file) { file.seek(file.size()), file.write("x"); },
         QStringLiteral("The selected file changed during upload")},
        {"edited", [](QFile& file) { file.seek(3), file.write("X"); },
         QStringLiteral("The file changed during upload. Retry with the original file.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path =
            writeFile(QString::fromLatin1(c.name) + QStringLiteral(".txt"), QByteArrayLiteral("0123456789"));
        auto client = makeClient();
        FileTransferClient::Prepared change = [&](QString) -> Task<void> {
            // The file closes when the callback ends, which flushes the write before the upload
            // goes on to read. ReadWrite keeps the old content; WriteOnly alone would truncate it.
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::ReadWrite));
            c.change(file);
            co_return;
        };
        service.clearRequests();
        EXPECT_EQ(failureOf(client->upload(path, change, [](double) -> Task<void> { co_return; })),
                  c.sentence);
        EXPECT_EQ(requestsTo(QStringLiteral("POST"), QStringLiteral("/complete")), 0);
    }
}

TEST_F(FileTransferUploadTest, JournalsLiveInMemoryWithoutAFolderAndGoWhenRemoved)
{
    const QString path = writeFile(QStringLiteral("memory.txt"), QByteArrayLiteral("memory"));
    ClientSetup setup;
    setup.diskJournals = false;
    auto client = makeClient(setup);
    QString id;
    FileTransferClient::Prepared failCreate = [&](QString transferId) -> Task<void> {
        id = transferId;
        // The status request follows the callback and comes before the chunks, so the upload stops
        // early but already has a journal.
        service.failNext(QStringLiteral("/api/transfers/%1/upload-status").arg(transferId),
                         FakeFault::status(500));
        co_return;
    };
    EXPECT_FALSE(
        failureOf(client->upload(path, failCreate, [](double) -> Task<void> { co_return; })).isEmpty());
    EXPECT_TRUE(journalFiles().isEmpty());
    EXPECT_EQ(upload(client, path), id);            // the same instance resumes from memory
    EXPECT_NE(upload(makeClient(setup), path), id); // a new one knows nothing of it

    // Unpairing removes the journals on disk.
    auto diskClient = makeClient();
    const QString other = writeFile(QStringLiteral("other.txt"), QByteArrayLiteral("other"));
    FileTransferClient::Prepared failStatus = [&](QString transferId) -> Task<void> {
        service.failNext(QStringLiteral("/api/transfers/%1/upload-status").arg(transferId),
                         FakeFault::status(500));
        co_return;
    };
    EXPECT_FALSE(
        failureOf(diskClient->upload(other, failStatus, [](double) -> Task<void> { co_return; })).isEmpty());
    // The failed upload leaves its journal behind, so the removal below has something to delete.
    EXPECT_EQ(journalFiles().size(), 1);
    // A static call that needs just the folder, so journals can be removed without a client.
    FileTransferClient::removeJournals(folder.filePath(QStringLiteral("journals")));
    EXPECT_TRUE(journalFiles().isEmpty());
}

} // namespace

} // namespace quorvel
