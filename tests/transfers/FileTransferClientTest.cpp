/*
 * Runs the file transfer client against a fake service that records each request and can be told
 * to answer with faults. The client gets its tokens through a callback whose calls are recorded as
 * well, so the tests check both what was sent and how often a token was asked for. Both records
 * build up within a test, so a test that counts requests after earlier traffic clears them first.
 * Failures are compared by status or by the sentence they carry.
 */
#include "TransferTestSupport.h"

#include "runtime/AppError.h"
#include "runtime/Spawn.h"

#include <QJsonDocument>

namespace quorvel {

namespace {

class FileTransferClientTest : public TransferTest {
protected:
    // The path as the service sees it. Callers of the client pass only "/devices", and the client
    // puts the API root before it.
    const QString devicesPath = QStringLiteral("/api/transfers/devices");
};

TEST_F(FileTransferClientTest, ARefusedTokenIsReplacedOnceByAForcedOne)
{
    struct Case {
        QList<int> statuses; // scripted answers of the first calls
        QList<bool> accessCalls;
        int status; // 0: success
    };
    // Only a 401 leads to a second try, with a token asked for by force. For {401, 401} the client
    // asks with false, then true, and gives up on the second 401, so a service that keeps refusing
    // cannot hold it in a loop. A 403 or 404 is final at once.
    const QList<Case> cases{
        {{401}, {false, true}, 0},
        {{401, 401}, {false, true}, 401},
        {{403}, {false}, 403},
        {{404}, {false}, 404},
    };
    for (const Case& c : cases) {
        accessCalls.clear();
        service.clearFaults();
        for (int i = 0; i < c.statuses.size(); ++i) {
            // Calls are numbered from 1, so the first scripted status answers call 1. Calls beyond
            // the script get the service's normal answer, which is how the single 401 ends in
            // success.
            service.failCall(devicesPath, i + 1, FakeFault::status(c.statuses.at(i)));
        }
        service.clearRequests();
        int status = 0;
        try {
            runUntilDone(makeClient()->request(QStringLiteral("/devices")), limit);
        } catch (const TransferRequestFailure& failure) {
            status = failure.status();
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(accessCalls, c.accessCalls);
        const QList<FakeRequest> sent = service.requests(devicesPath);
        // One request goes out for each token obtained. This is an ASSERT because last() below
        // needs a list that is not empty.
        ASSERT_EQ(sent.size(), c.accessCalls.size());
        EXPECT_EQ(sent.last().header("Authorization"),
                  c.accessCalls.last() ? "Bearer token-2" : "Bearer token-1");
    }
}

TEST_F(FileTransferClientTest, RefusalsCarryTheServicesTextOrAFallback)
{
    struct Case {
        FakeFault fault;
        QString message;
    };
    // An error field that holds a string is used even when it is empty, so the second case gives
    // an empty message and no fallback. The fallback with the status is for bodies that are not
    // JSON, have no object at the root or hold something other than a string in the field. In the
    // long case the line break becomes a space, the escape and override characters vanish, and the
    // text is cut to 159 characters and an ellipsis, 160 in all.
    const QList<Case> cases{
        {FakeFault::status(500, R"({"error":"Storage is down"})"), QStringLiteral("Storage is down")},
        {FakeFault::status(500, R"({"error":""})"), QString()},
        {FakeFault::status(502, "<html>Bad gateway</html>", "text/html"),
         QStringLiteral("Transfer failed (502). Try again.")},
        {FakeFault::status(500, R"({"error":42})"), QStringLiteral("Transfer failed (500). Try again.")},
        {FakeFault::status(500, R"(["error"])"), QStringLiteral("Transfer failed (500). Try again.")},
        // A hostile text: megabytes, a line break, a terminal escape and a right-to-left override.
        {FakeFault::status(500, R"({"error":"Sign in again at\nevil.example \u001b[31m\u202Egnp.exe)" +
                                    QByteArray(5 * 1024 * 1024, 'x') + R"("})"),
         QStringLiteral("Sign in again at evil.example [31mgnp.exe").leftJustified(159, u'x') +
             QStringLiteral("…")},
    };
    for (const Case& c : cases) {
        service.failNext(devicesPath, c.fault);
        try {
            runUntilDone(makeClient()->request(QStringLiteral("/devices")), limit);
            ADD_FAILURE() << "no refusal";
        } catch (const TransferRequestFailure& failure) {
            EXPECT_EQ(failure.message(), c.message);
        }
    }
    // A 204 has no body to parse; the call succeeds with an empty result.
    service.failNext(devicesPath, FakeFault::status(204, {}));
    EXPECT_TRUE(runUntilDone(makeClient()->request(QStringLiteral("/devices")), limit).isEmpty());
}

TEST_F(FileTransferClientTest, EveryRequestCarriesTheTokenFeatureAndOctetStreamHeaders)
{
    auto client = makeClient();
    runUntilDone(client->registerDevice(), limit);
    const FakeRequest sent = service.requests(devicesPath).first();
    EXPECT_EQ(sent.method, QStringLiteral("POST"));
    EXPECT_EQ(sent.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(sent.header("X-Quorvel-Features"), "files-v2");
    // The body is JSON, as the parsing below shows, yet the header names it an octet stream.
    EXPECT_EQ(sent.header("Content-Type"), "application/octet-stream");
    const QJsonObject body = QJsonDocument::fromJson(sent.body).object();
    EXPECT_EQ(body.value(QStringLiteral("id")).toString(), QStringLiteral("device-a"));
    // The empty path is the API root itself.
    runUntilDone(client->list(), limit);
    // The earlier request to /devices is not counted here, so paths are compared whole and not by
    // their beginning.
    EXPECT_EQ(service.requests(QStringLiteral("/api/transfers")).size(), 1);
}

TEST_F(FileTransferClientTest, NothingIsSentForACancelledTaskABadIdOrAPlainHttpService)
{
    auto client = makeClient();
    // The task cancels its own token before it makes the request, so the request starts out
    // cancelled. The client comes in as a parameter, not as a capture, so the coroutine's frame
    // holds its own share of it across the await.
    auto cancelledRequest = [](std::shared_ptr<FileTransferClient> client) -> Task<void> {
        currentCancellationToken().cancel();
        co_await client->request(QStringLiteral("/devices"));
    };
    auto handle = spawn(cancelledRequest(client));
    spinUntil([&] { return handle.isDone(); });
    EXPECT_NE(handle.error(), nullptr);

    // The first id has the form of a UUID, but in capitals, and is refused as well. The other two
    // contain a slash, which would turn the request to another path.
    for (const QString& id : {QStringLiteral("ABCDEF01-2345-6789-ABCD-EF0123456789"),
                              QStringLiteral("../devices"), QStringLiteral("x/y")}) {
        EXPECT_EQ(failureOf(client->deleteTransfer(id)), QStringLiteral("This transfer has an invalid id."));
    }

    FileTransferClient::Options options;
    options.libraryKey = libraryKey;
    options.access = [this](bool force) { return token(force); };
    options.network = manager.get();
    options.clock = clock;
    options.webBase = QStringLiteral("http://files.quorvel.example");
    // create() takes the plain HTTP address without complaint; the refusal comes with the first
    // call.
    EXPECT_EQ(failureOf(FileTransferClient::create(options)->list()),
              QStringLiteral("The transfer service address must be an HTTPS URL."));
    EXPECT_TRUE(service.requests().isEmpty());
    // No token was asked for either, so all these checks come before the client turns to the
    // access callback.
    EXPECT_TRUE(accessCalls.isEmpty());
}

TEST_F(FileTransferClientTest, RevokingEverythingSendsOnlyTheTokenAndNeverRetries)
{
    auto client = makeClient();
    // Gives the account a transfer, so that the empty list checked below is the work of the
    // revocation.
    upload(client, writeFile(QStringLiteral("a.txt"), QByteArrayLiteral("a")));
    service.clearRequests();
    runUntilDone(FileTransferClient::revokeAll(QStringLiteral("token-1"), service.baseUrl(), manager.get()),
                 limit);
    const FakeRequest sent = service.requests(QStringLiteral("/api/transfers")).first();
    EXPECT_EQ(sent.method, QStringLiteral("DELETE"));
    EXPECT_EQ(sent.header("Authorization"), "Bearer token-1");
    EXPECT_FALSE(sent.hasHeader("X-Quorvel-Features"));
    EXPECT_TRUE(service.transferIds(account).isEmpty());

    EXPECT_EQ(
        failureOf(FileTransferClient::revokeAll(QStringLiteral("unknown"), service.baseUrl(), manager.get())),
        QStringLiteral("Could not revoke file transfers. Try deleting your account again."));
    // One request from the revocation that worked and one from the refused one; a retry would make
    // it three.
    EXPECT_EQ(service.requests(QStringLiteral("/api/transfers")).size(), 2);
}

TEST_F(FileTransferClientTest, WithoutANetworkOrAClockTheServiceIsUnavailableAndNothingIsSent)
{
    const QString unavailable = QStringLiteral("Transfer service unavailable");
    EXPECT_EQ(failureOf(makeClient(ClientSetup{.network = false})->list()), unavailable);
    // Without a network, revoking gives its own sentence about deleting the account, not the
    // general one that the client's calls give.
    EXPECT_EQ(failureOf(FileTransferClient::revokeAll(QStringLiteral("token-1"), service.baseUrl(), nullptr)),
              QStringLiteral("Could not revoke file transfers. Try deleting your account again."));
    EXPECT_TRUE(service.requests().isEmpty());

    // Registering this device goes by the time: without a clock it is refused before anything is sent.
    EXPECT_EQ(failureOf(makeClient(ClientSetup{.clock = false})->registerDevice()), unavailable);
    EXPECT_TRUE(service.requests(QStringLiteral("/api/transfers/devices")).isEmpty());
}

} // namespace

} // namespace quorvel
