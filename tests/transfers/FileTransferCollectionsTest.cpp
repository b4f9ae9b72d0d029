/*
 * Checks how a client publishes, refuses, revokes and withdraws collections, running it against
 * the fake service that the shared fixture provides. A publication passes the limits, then
 * sealing, then the caller's validation, and only then sends its request; the tests pin that order
 * by watching a call counter and the service's request log. Successful publications are opened
 * again with the library key and with the key from the link. The last tests cover collections that
 * the service has stored but whose link does not reach the caller, which the client has to revoke
 * in the background.
 */
#include "TransferTestSupport.h"

#include "platform/Base64.h"
#include "runtime/AppError.h"
#include "runtime/TaskScope.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quorvel {

namespace {

const QString collectionsPath = QStringLiteral("/api/transfers/collections");

// The text serves as the title too, so a long text counts twice in the published document unless
// the test replaces the title.
CollectionEntry historyEntry(const QString& id, const QString& text)
{
    return {.id = QStringLiteral("clip:") + id, .kind = QStringLiteral("text"), .title = text, .text = text};
}

// Each call draws a new random key, so an expected payload has to be compared with the same entry
// objects that were published, not with entries built again.
CollectionEntry fileEntry(const QString& id, const QString& name)
{
    return {.id = QStringLiteral("file:") + id,
            .kind = QStringLiteral("file"),
            .title = name,
            .fileId = id,
            .key = VaultCrypto::randomKey(),
            .name = name};
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

class FileTransferCollectionsTest : public TransferTest {
protected:
    // A validation step that counts its calls and fails when told to.
    // (A plain text rather than an optional one: GCC 12 with the sanitizers warns about copying the latter.)
    FileTransferClient::Validation validation(QString refusal = {})
    {
        // The coroutine reads its captures through the closure object, so the validation must stay
        // alive until its task has ended, and the fixture must outlive both. The refusal is
        // captured by value because the parameter is gone by the time the step runs.
        return [this, refusal]() -> Task<void> {
            // Counted before the refusal is thrown, so a failing step still shows up as one call.
            ++validations;
            if (!refusal.isEmpty()) {
                throw AppError::message(refusal);
            }
            co_return;
        };
    }

    // Publishes with the counting validation and waits for the link. It suits publications that
    // should succeed; tests of refusals use failureOf to get the sentence instead.
    CollectionLink publish(const std::shared_ptr<FileTransferClient>& client, const QString& title,
                           const QList<CollectionEntry>& items)
    {
        return runUntilDone(client->createCollection(title, items, validation()), limit);
    }

    QJsonValue openSealed(const QJsonObject& body, const QString& member, const QString& key,
                          const QString& prefix)
    {
        // The associated data is the prefix followed by the collection's id, so a sealed member
        // opens only for its own purpose and its own collection. A wrong key makes this throw,
        // which the library key test relies on.
        const QByteArray plain = VaultCrypto::open(body.value(member).toString(), key,
                                                   prefix + body.value(QStringLiteral("id")).toString());
        // The plaintext may be a bare JSON string, such as the wrapped key, while QJsonDocument
        // expects an array or object at the top level. The brackets turn "abc" into ["abc"], and
        // element 0 is the value again.
        return QJsonDocument::fromJson("[" + plain + "]").array().at(0);
    }

    // Starts at 0 for each test, because GoogleTest builds a new fixture every time, and is shared
    // by all clients made within one test.
    int validations = 0;
};

TEST_F(FileTransferCollectionsTest, TheServiceCanOpenTheKeyAndSummaryWithTheLibraryKeyAndTheLinkOpensTheRest)
{
    auto client = makeClient();
    const QString title = QStringLiteral("  ") + QString(128, u'T'); // 130 characters, leading blanks kept
    const QList<CollectionEntry> items{historyEntry(newId(), QStringLiteral("see https://a.test/x")),
                                       fileEntry(newId(), QStringLiteral("one.pdf")),
                                       historyEntry(newId(), QStringLiteral("second")),
                                       fileEntry(newId(), QStringLiteral("two.txt"))};
    const CollectionLink link = publish(client, title, items);

    // Has to stop the test here when the collection is missing, as the next line dereferences the
    // result.
    ASSERT_TRUE(service.collection(link.id));
    const FakeCollection stored = *service.collection(link.id);
    EXPECT_EQ(stored.account, account);
    EXPECT_EQ(QUuid(link.id).toString(QUuid::WithoutBraces), link.id); // a lower-case UUID
    // Just the ids of the two file entries, at positions 1 and 3, are listed for the service, in
    // the order of the entries.
    EXPECT_EQ(stored.body.value(QStringLiteral("files")).toArray(),
              (QJsonArray{*items.at(1).fileId, *items.at(3).fileId}));
    EXPECT_EQ(link.expires, stored.expires);

    // The link: the service's token, then the collection key as unpadded base64url.
    const QString prefix = service.baseUrl() + QStringLiteral("/collection/#") + stored.token + u'.';
    ASSERT_TRUE(link.url.toString().startsWith(prefix));
    const QString linkKey = link.url.toString().mid(prefix.size());
    // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters once the padding is
    // left off.
    EXPECT_EQ(linkKey.size(), 43);
    EXPECT_FALSE(linkKey.contains(u'+') || linkKey.contains(u'/') || linkKey.contains(u'='));
    const auto keyBytes = QByteArray::fromBase64Encoding(
        linkKey.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(keyBytes);
    // The wrapped key holds standard base64, not the link's base64url, so the bytes are encoded
    // again before they are compared and used for opening.
    const QString collectionKey = encodeBase64(*keyBytes);

    // What the service can open with the library key: the collection key and the summary, nothing else.
    EXPECT_EQ(
        openSealed(stored.body, QStringLiteral("wrappedKey"), libraryKey, QStringLiteral("collection-key:")),
        QJsonValue(collectionKey));
    // Both the summary and the payload carry the title cut to 120 characters: the two blanks and
    // the first 118 of the 128 letters.
    const QString shortTitle = title.left(120);
    EXPECT_EQ(
        openSealed(stored.body, QStringLiteral("summary"), libraryKey, QStringLiteral("collection-summary:")),
        QJsonValue(QJsonObject{{QStringLiteral("title"), shortTitle}, {QStringLiteral("count"), 4}}));
    // The entries with their texts and file keys stay closed to the library key; only the key from
    // the link, or the unwrapped one, opens them.
    EXPECT_THROW(
        openSealed(stored.body, QStringLiteral("metadata"), libraryKey, QStringLiteral("collection-meta:")),
        std::exception);
    const QJsonValue payload = openSealed(stored.body, QStringLiteral("metadata"), collectionKey,
                                          QStringLiteral("collection-meta:"));
    EXPECT_EQ(fromJson<CollectionPayload>(payload), (CollectionPayload{1, shortTitle, items}));
    EXPECT_EQ(validations, 1);
}

TEST_F(FileTransferCollectionsTest, HistoryOnlyCollectionsSendNoFilesAndEachPublicationHasItsOwnIdAndKey)
{
    auto client = makeClient();
    // Fifty is the largest count that is accepted; the next test shows 51 being refused.
    QList<CollectionEntry> fifty;
    for (int i = 0; i < 50; ++i) {
        fifty.append(historyEntry(newId(), QStringLiteral("item %1").arg(i)));
    }
    const CollectionLink first = publish(client, QString(), fifty);
    const CollectionLink second = publish(client, QString(), fifty);
    EXPECT_EQ(service.collection(first.id)->body.value(QStringLiteral("files")).toArray(), QJsonArray());
    EXPECT_NE(first.id, second.id);
    // The fragment is the token, a dot and the key. Section 1 onwards is the key alone, so this
    // compares the keys and not the tokens.
    EXPECT_NE(first.url.fragment().section(u'.', 1), second.url.fragment().section(u'.', 1));
}

TEST_F(FileTransferCollectionsTest, RefusedCollectionsSendNothingAndNeverAskTheValidation)
{
    // 4 MiB. The name leaves the fixture's own limit, the one for waiting, visible.
    const qint64 limit4 = 4194304;
    QList<CollectionEntry> fiftyOne;
    for (int i = 0; i < 51; ++i) {
        fiftyOne.append(historyEntry(newId(), QStringLiteral("x")));
    }
    struct Case {
        const char* what;
        QList<CollectionEntry> items;
        QString sentence;
    };
    const QString tooLarge = collection::tooLargeSentence();
    // The last case has 2,097,162 slashes, about half the limit when counted as characters.
    // Escaped they take 4,194,324 bytes, 20 over the limit, so the size has to be measured on the
    // encoded document.
    const QList<Case> cases{
        {"no entries", {}, QStringLiteral("Select 1–50 items")},
        {"51 entries", fiftyOne, QStringLiteral("Select 1–50 items")},
        // The content is exactly at the limit, so the encoded document (with its keys) is over it.
        {"content at the limit", {historyEntry(newId(), QString(limit4 - 1, u'a'))}, tooLarge},
        {"content one byte over", {historyEntry(newId(), QString(limit4, u'a'))}, tooLarge},
        // Escaped slashes take two bytes each in the document.
        {"escaped slashes", {historyEntry(newId(), QString(limit4 / 2 + 10, u'/'))}, tooLarge},
    };
    auto client = makeClient();
    // Taken by copy because the title is changed below while the list of cases is const.
    for (Case c : cases) {
        if (!c.items.isEmpty() && c.items.size() == 1) {
            // With the one-character title the first large case has 4,194,303 + 1 = 4,194,304
            // bytes of content, exactly the limit. The title from historyEntry would repeat the
            // text and double that.
            c.items.first().title = QStringLiteral("t");
        }
        EXPECT_EQ(failureOf(client->createCollection(QStringLiteral("x"), c.items, validation())), c.sentence)
            << c.what;
    }
    EXPECT_EQ(validations, 0);
    EXPECT_EQ(service.callCount(collectionsPath), 0);
}

TEST_F(FileTransferCollectionsTest, AFailingValidationStopsThePublicationWithItsOwnError)
{
    auto client = makeClient();
    const QString sentence = QStringLiteral("A selected item became protected or unavailable.");
    // The sentence thrown by the validation must reach the caller unchanged, without a request
    // having been made.
    EXPECT_EQ(failureOf(client->createCollection(
                  QStringLiteral("x"), {historyEntry(newId(), QStringLiteral("a"))}, validation(sentence))),
              sentence);
    EXPECT_EQ(validations, 1);
    EXPECT_EQ(service.callCount(collectionsPath), 0);
    // A library key that is not 32 bytes fails at sealing, before the validation.
    auto broken = makeClient({.libraryKey = QStringLiteral("c2hvcnQ=")});
    EXPECT_EQ(failureOf(broken->createCollection(QStringLiteral("x"),
                                                 {historyEntry(newId(), QStringLiteral("a"))}, validation())),
              QStringLiteral("Invalid key"));
    // Still the one call from the first client, so the second publication failed before it reached
    // its validation.
    EXPECT_EQ(validations, 1);
}

TEST_F(FileTransferCollectionsTest, RevokingSendsADeleteWithoutBodyToTheCollectionsShare)
{
    auto client = makeClient();
    const CollectionLink link =
        publish(client, QStringLiteral("x"), {historyEntry(newId(), QStringLiteral("a"))});
    runUntilDone(client->revokeCollection(link.id), limit);
    const QList<FakeRequest> sent =
        service.requests(collectionsPath + u'/' + link.id + QStringLiteral("/share"));
    // Guards the calls to first() below, which need a list that is not empty.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().method, QStringLiteral("DELETE"));
    EXPECT_TRUE(sent.first().body.isEmpty());
    EXPECT_TRUE(service.collection(link.id)->revoked);

    EXPECT_EQ(failureOf(client->revokeCollection(newId())), QStringLiteral("Collection not found"));
    // Drops the requests of the revocations above, so the empty log below speaks for the malformed
    // id alone.
    service.clearRequests();
    // An id ends up in the request's path, where "../x" would lead to another address. It has to
    // be refused before anything is sent.
    EXPECT_FALSE(failureOf(client->revokeCollection(QStringLiteral("../x"))).isEmpty());
    EXPECT_TRUE(service.requests().isEmpty());
}

// The service accepted the collection, but the caller cannot get its link: it is withdrawn again, since
// nobody could ever open it or revoke it later.
TEST_F(FileTransferCollectionsTest, ACollectionWhoseLinkCannotBeDeliveredIsWithdrawn)
{
    struct Case {
        const char* what;
        FakeResponse answer;
        QString sentence; // empty: any
    };
    const auto answer = [](QJsonObject object) { return FakeResponse::json(200, object); };
    // The link puts a dot between token and key, and both sit behind the "#", so a token holding
    // either character, or an empty one, cannot give a link that reads back correctly. The first
    // three answers fail earlier, while being read, and their sentence is left open.
    const QList<Case> cases{
        {"not JSON", {200, "token=abc", "text/plain", false}, {}},
        {"no token", answer({{QStringLiteral("expires"), 1.0}}), {}},
        {"no expiry", answer({{QStringLiteral("token"), QStringLiteral("abc")}}), {}},
        {"token with a dot",
         answer({{QStringLiteral("token"), QStringLiteral("abc.def")}, {QStringLiteral("expires"), 1.0}}),
         collection::invalidLinkSentence()},
        {"token with a fragment",
         answer({{QStringLiteral("token"), QStringLiteral("a#b")}, {QStringLiteral("expires"), 1.0}}),
         collection::invalidLinkSentence()},
        {"empty token", answer({{QStringLiteral("token"), QString()}, {QStringLiteral("expires"), 1.0}}),
         collection::invalidLinkSentence()},
    };
    auto client = makeClient();
    for (const Case& c : cases) {
        // Only the answer is replaced. The service still stores the collection, which is what
        // makes a withdrawal necessary.
        service.spoilNextCollectionAnswer(c.answer);
        const QString sentence = failureOf(
            client->createCollection(QStringLiteral("x"), {historyEntry(newId(), QStringLiteral("a"))}, {}));
        EXPECT_FALSE(sentence.isEmpty()) << c.what;
        if (!c.sentence.isEmpty()) {
            EXPECT_EQ(sentence, c.sentence) << c.what;
        }
        // The call fails without waiting for the withdrawal, so the service may be looked at only
        // after the withdrawals have settled.
        runUntilDone(client->withdrawalsSettled(), limit);
        const QList<QString> ids = service.collectionIds(account);
        // Without this the loop below would pass without checking anything if no collection had
        // been stored. The ids of earlier rounds are still in the list and must stay revoked.
        ASSERT_FALSE(ids.isEmpty());
        for (const QString& id : ids) {
            EXPECT_TRUE(service.collection(id)->revoked) << c.what;
        }
    }
    // A refusal leaves nothing on the service: nothing to withdraw.
    service.clearRequests();
    service.failNext(collectionsPath, FakeFault::status(500));
    EXPECT_FALSE(failureOf(client->createCollection(QStringLiteral("x"),
                                                    {historyEntry(newId(), QStringLiteral("a"))}, {}))
                     .isEmpty());
    runUntilDone(client->withdrawalsSettled(), limit);
    // The refused publication is the only request; a withdrawal would have added a second one.
    EXPECT_EQ(service.requests().size(), 1);
}

// The parameters are taken by value so that the coroutine's frame owns them for as long as it
// runs. The shared result outlives the task and stays empty unless a link was really returned.
Task<void> publishAndKeep(std::shared_ptr<FileTransferClient> client, QList<CollectionEntry> items,
                          std::shared_ptr<std::optional<CollectionLink>> result)
{
    *result = co_await client->createCollection(QStringLiteral("x"), std::move(items), {});
}

TEST_F(FileTransferCollectionsTest, ACallerThatGivesUpWhileTheServiceAnswersLeavesNoCollectionBehind)
{
    for (const bool abandon : {false, true}) {
        auto client = makeClient();
        // Has to come before the spawn: the collection is then stored while its answer is kept
        // back, which leaves the call suspended at the point the test needs.
        service.holdCollectionAnswers();
        auto result = std::make_shared<std::optional<CollectionLink>>();
        auto scope = std::make_unique<TaskScope>();
        TaskHandle task =
            scope->spawn(publishAndKeep(client, {historyEntry(newId(), QStringLiteral("a"))}, result));
        // Giving up earlier would leave nothing to withdraw. The service keeps the collection of
        // the first round, so the second round waits for two.
        spinUntil([&] { return service.collectionIds(account).size() == (abandon ? 2 : 1); });
        if (abandon) {
            scope.reset(); // the owner went away with the call suspended at the request
        } else {
            task.cancel();
            runUntilDone(task.wait(), limit);
        }
        // Released only once the caller is gone, so the answer with the link arrives when nobody
        // is waiting for it.
        service.releaseCollectionAnswers();
        runUntilDone(client->withdrawalsSettled(), limit);
        EXPECT_FALSE(result->has_value());
        for (const QString& id : service.collectionIds(account)) {
            EXPECT_TRUE(service.collection(id)->revoked) << (abandon ? "abandoned" : "cancelled");
        }
    }
}

} // namespace

} // namespace quorvel
