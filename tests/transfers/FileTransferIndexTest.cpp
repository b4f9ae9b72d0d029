/*
 * Checks the search record that indexing posts for an uploaded file, by opening the newest one in
 * the service's log with the item's key. Uploading already posts such a record, and a later call
 * to index posts another, from the given source or from a downloaded copy. A source is used only
 * while it still matches the uploaded content.
 */
#include "TransferTestSupport.h"

#include <QJsonDocument>

namespace quorvel {

namespace {

constexpr qint64 mib4 = 4194304;

class FileTransferIndexTest : public TransferTest {
protected:
    // The search record the last index posted for `item`, opened.
    TransferSearch postedSearch(const TransferItem& item)
    {
        // The last post counts, because the upload has posted a record of its own before any later
        // index call.
        const QList<FakeRequest> posts =
            service.requests(QStringLiteral("/api/transfers/%1/search").arg(item.id()));
        EXPECT_FALSE(posts.isEmpty());
        const QString sealed =
            QJsonDocument::fromJson(posts.last().body).object().value(QStringLiteral("metadata")).toString();
        return decodeRecord<TransferSearch>(
            VaultCrypto::open(sealed, item.key, QStringLiteral("file-search:") + item.id()));
    }
};

TEST_F(FileTransferIndexTest, WithoutASourceTheIndexDownloadsAPrivateCopyAndRemovesIt)
{
    auto client = makeClient();
    const TransferItem item =
        listed(client,
               upload(client, writeFile(QStringLiteral("words.txt"), QByteArrayLiteral("searchable words"))));
    // Leaves only the requests of the index call, so the single chunk request below is its own
    // download.
    service.clearRequests();
    runUntilDone(client->index(item, std::nullopt), limit);
    EXPECT_EQ(postedSearch(item),
              (TransferSearch{QStringLiteral("searchable words"), QStringLiteral("Contents indexed")}));
    EXPECT_EQ(requestsTo(QStringLiteral("GET"), QStringLiteral("/chunks/")), 1);
    EXPECT_TRUE(QDir(folder.filePath(QStringLiteral("downloads"))).isEmpty());
}

TEST_F(FileTransferIndexTest, ASourceThatNoLongerMatchesTheUploadIsNotIndexed)
{
    auto client = makeClient();
    // Three full chunks and a last one of 7 bytes.
    const QByteArray bytes = patternBytes(3 * mib4 + 7);
    const QString path = writeFile(QStringLiteral("log.txt"), bytes);
    const TransferItem item = listed(client, upload(client, path));
    struct Case {
        const char* what;
        QByteArray content;
    };
    QByteArray changed = bytes;
    // The second byte of the last chunk: the size and the first three chunks still match, so only
    // a check that reads to the end notices it.
    changed[3 * mib4 + 1] = 'Z';
    const QList<Case> cases{{"a changed last chunk", changed}, {"one byte more", bytes + 'x'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(QStringLiteral("log.txt"), c.content);
        runUntilDone(client->index(item, path), limit);
        EXPECT_EQ(postedSearch(item),
                  (TransferSearch{
                      QString(), QStringLiteral("Contents could not be indexed; retry from the file menu")}));
        EXPECT_TRUE(QFile::exists(path)); // a given source is never touched
    }
}

TEST_F(FileTransferIndexTest, ASearchRecordTooLongForTheServiceIsHalvedUntilItFits)
{
    auto client = makeClient();
    // Every quote doubles in JSON: 32,768 of them make 65,536 bytes, halved once to 16,384.
    const TransferItem item =
        listed(client, upload(client, writeFile(QStringLiteral("quotes.txt"), QByteArray(40000, '"'))));
    const TransferSearch search = postedSearch(item);
    // The 40,000 quotes are first cut to 32,768. Those need 65,536 bytes once escaped, which is
    // too long, while half of them need 32,768.
    EXPECT_EQ(search.text, QString(16384, u'"'));
    EXPECT_EQ(search.status, QStringLiteral("Contents indexed · first 32 KB / 100 PDF pages"));
}

} // namespace

} // namespace quorvel
