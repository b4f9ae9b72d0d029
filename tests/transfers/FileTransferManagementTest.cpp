/*
 * Checks what can be done with a transfer once it is uploaded: sharing and revoking a link,
 * switching retention, deleting, and saving a local copy. Apart from the save test, each test
 * uploads a small file, takes the listed item, calls the client and compares the outcome with what
 * the fake service recorded. Faults are queued with failNext, so they have to be set before the
 * client call they are meant to hit.
 */
#include "TransferTestSupport.h"

#include "support/ThrownSentence.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace quorvel {

namespace {

class FileTransferManagementTest : public TransferTest {
protected:
    // The upload yields only an id; listed turns it into the full item that the tests pass to the
    // client.
    TransferItem uploadedItem(const std::shared_ptr<FileTransferClient>& client)
    {
        return listed(client,
                      upload(client, writeFile(QStringLiteral("m.txt"), QByteArrayLiteral("manage me"))));
    }
};

TEST_F(FileTransferManagementTest, ASharingLinkCarriesTheTokenAndTheKeyInItsFragment)
{
    auto client = makeClient();
    TransferItem item = uploadedItem(client);
    // A made-up key of 44 characters replaces the real one so that +, / and = all occur. In the
    // link + becomes -, / becomes _ and the closing = is dropped, which leaves 43 characters.
    item.key = QStringLiteral("ab+/cd+/ef+/gh+/ij+/kl+/mn+/op+/qr+/st+/uvw=");
    const QUrl first = runUntilDone(client->share(item), limit);
    const QUrl second = runUntilDone(client->share(item), limit);
    const QList<QString> tokens = service.transfer(item.id())->shareTokens;
    ASSERT_EQ(tokens.size(), 2);
    EXPECT_NE(tokens.at(0), tokens.at(1));
    const QString key = QStringLiteral("ab-_cd-_ef-_gh-_ij-_kl-_mn-_op-_qr-_st-_uvw");
    EXPECT_EQ(key.size(), 43);
    EXPECT_EQ(first.toString(), service.baseUrl() + QStringLiteral("/share/#") + tokens.at(0) + u'.' + key);
    EXPECT_EQ(second.toString(), service.baseUrl() + QStringLiteral("/share/#") + tokens.at(1) + u'.' + key);

    TransferItem listedAgain = listed(client, item.id());
    // Two links were made, yet the field reads 1: it is a flag and not a count.
    EXPECT_EQ(listedAgain.record.shared, 1);
    EXPECT_TRUE(listedAgain.linkSummary().startsWith(QStringLiteral("Link expires ")));
    runUntilDone(client->revoke(listedAgain), limit);
    EXPECT_EQ(listed(client, item.id()).linkSummary(), QString());
}

TEST_F(FileTransferManagementTest, ATokenOutsideTheLinkAlphabetMakesNoLink)
{
    auto client = makeClient();
    const TransferItem item = uploadedItem(client);
    // The link puts a dot between token and key, so a token with its own dot would blur where the
    // key starts.
    for (const QString& token : {QStringLiteral("tok.en#frag"), QStringLiteral("tok/../../evil?x=1"),
                                 QStringLiteral(""), QString(513, u'a')}) {
        SCOPED_TRACE(token.left(40).toStdString());
        const QByteArray answer =
            QJsonDocument(QJsonObject{{QStringLiteral("token"), token}}).toJson(QJsonDocument::Compact);
        // Status 200 makes the answer look like a success, so the refusal has to come from the
        // client's check of the token.
        service.failNext(QStringLiteral("/api/transfers/%1/share").arg(item.id()),
                         FakeFault::status(200, answer));
        EXPECT_EQ(thrownSentence([&] { runUntilDone(client->share(item), limit); }),
                  QStringLiteral("Invalid sharing link"));
    }
}

TEST_F(FileTransferManagementTest, RetentionSendsOnlyTheKeptSwitch)
{
    auto client = makeClient();
    const TransferItem item = uploadedItem(client);
    for (const bool kept : {true, false}) {
        // Without this, first() below would find the request of the previous round.
        service.clearRequests();
        runUntilDone(client->setKept(item, kept), limit);
        const FakeRequest sent =
            service.requests(QStringLiteral("/api/transfers/%1/retention").arg(item.id())).first();
        EXPECT_EQ(QJsonDocument::fromJson(sent.body).object(), (QJsonObject{{QStringLiteral("kept"), kept}}));
        EXPECT_EQ(listed(client, item.id()).isKept(), kept);
    }
}

TEST_F(FileTransferManagementTest, DeletingATransferThatIsGoneSucceedsOtherRefusalsFail)
{
    auto client = makeClient();
    const TransferItem item = uploadedItem(client);
    runUntilDone(client->deleteTransfer(item), limit);
    EXPECT_FALSE(service.transfer(item.id()));
    runUntilDone(client->deleteTransfer(item), limit); // 404 now: already deleted
    // The transfer is already gone, and a plain 404 would count as success, so a failure here can
    // come only from the injected status.
    for (const int status : {403, 500}) {
        service.failNext(QStringLiteral("/api/transfers/") + item.id(), FakeFault::status(status));
        EXPECT_FALSE(failureOf(client->deleteTransfer(item.id())).isEmpty());
    }
}

TEST_F(FileTransferManagementTest, ASavedCopyReplacesOrCreatesTheDestinationAndLeavesNoTemporaryFile)
{
    const QString source = writeFile(QStringLiteral("source.txt"), QByteArrayLiteral("new content"));
    const QString existing = writeFile(QStringLiteral("existing.txt"), QByteArrayLiteral("old"));
    const QString fresh = folder.filePath(QStringLiteral("fresh.txt"));
    for (const QString& destination : {existing, fresh}) {
        runUntilDone(FileTransferClient::saveCopy(source, destination), limit);
        EXPECT_EQ(readAll(destination), QByteArrayLiteral("new content"));
    }
    EXPECT_EQ(readAll(source), QByteArrayLiteral("new content"));
    EXPECT_FALSE(failureOf(FileTransferClient::saveCopy(folder.filePath(QStringLiteral("missing")),
                                                        folder.filePath(QStringLiteral("never.txt"))))
                     .isEmpty());
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("never.txt"))));
    // The names start with a dot, so QDir::Hidden is needed to see them. Looking after the failed
    // save covers the cleanup on both outcomes.
    const QStringList leftovers =
        QDir(folder.path()).entryList({QStringLiteral(".quorvel-save-*")}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(leftovers.isEmpty());
}

} // namespace

} // namespace quorvel
