#include "store/RelayAPI.h"

#include "fakes/FakeRelay.h"
#include "records/EventPage.h"
#include "records/Json.h"
#include "runtime/AppError.h"
#include "runtime/Network.h"
#include "runtime/Spawn.h"
#include "support/RunTask.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

const QString kToken = QStringLiteral("dG9rZW4tdG9rZW4tdG9rZW4tdG9rZW4tdG9rZW4tMTI=");
const QString kLibraryKey = QStringLiteral("a2V5LWtleS1rZXkta2V5LWtleS1rZXkta2V5LWtleS0=");
const QString kEyjKey = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYW5vbiJ9.c2lnbmF0dXJl");

QString sentence(const std::function<void()>& call)
{
    try {
        call();
    } catch (const UserFacingError& error) {
        return error.sentence();
    }
    return QStringLiteral("(no error)");
}

class RelayAPITest : public ::testing::Test {
protected:
    void SetUp() override
    {
        relay.start();
        relay.createRoom(kToken);
    }

    Pairing selfHosted(const QString& suffix = {}) const
    {
        return Pairing{relay.baseUrl() + suffix, kToken, kLibraryKey, std::nullopt};
    }
    Pairing hosted(const QString& apiKey = FakeRelay::defaultApiKey()) const
    {
        return Pairing{relay.baseUrl(), kToken, kLibraryKey, apiKey};
    }

    QByteArray call(const QString& path, std::optional<QByteArray> body, const Pairing& config,
                    double timeoutSeconds = 90)
    {
        return runUntilDone(RelayAPI::request(path, std::move(body), config, timeoutSeconds));
    }

    // The last request the relay received, which must exist.
    FakeRequest lastRequest() const
    {
        const QList<FakeRequest> log = relay.requests();
        EXPECT_FALSE(log.isEmpty());
        return log.isEmpty() ? FakeRequest{} : log.constLast();
    }

    FakeRelay relay;
};

QJsonObject jsonObject(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

const QByteArray kMutation = R"({"id":"a1","mutation":"m1","blob":"c2VhbGVk"})";

// More faults than the times Qt sends one request on connections that close early (it resends at most
// three times).
constexpr int everyAttempt = 8;

} // namespace

TEST_F(RelayAPITest, SelfHostedGetCarriesTheTokenAndNoContentType)
{
    const QByteArray answer = call(QStringLiteral("/v1/events?after=0&wait=0"), std::nullopt, selfHosted());

    const FakeRequest request = lastRequest();
    EXPECT_EQ(request.method, QStringLiteral("GET"));
    EXPECT_EQ(request.target, QStringLiteral("/v1/events?after=0&wait=0"));
    EXPECT_EQ(request.header("Authorization"), "Bearer " + kToken.toUtf8());
    EXPECT_FALSE(request.hasHeader("Content-Type"));
    EXPECT_FALSE(request.hasHeader("apikey"));
    EXPECT_TRUE(jsonObject(answer).contains(QStringLiteral("cursor"))) << answer.toStdString();
}

TEST_F(RelayAPITest, SelfHostedPostSendsTheBodyAsJsonUnchanged)
{
    const QByteArray answer = call(QStringLiteral("/v1/records"), kMutation, selfHosted());
    EXPECT_EQ(jsonObject(answer).value(QStringLiteral("seq")).toInteger(), 1) << answer.toStdString();

    const FakeRequest request = lastRequest();
    EXPECT_EQ(request.method, QStringLiteral("POST"));
    EXPECT_EQ(request.path, QStringLiteral("/v1/records"));
    EXPECT_EQ(request.body, kMutation);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + kToken.toUtf8());
    ASSERT_TRUE(relay.room(kToken).has_value());
    EXPECT_EQ(relay.room(kToken)->records.size(), 1);
}

TEST_F(RelayAPITest, SlashesAroundTheEndpointAreDropped)
{
    for (const QString& suffix : {QStringLiteral("/"), QStringLiteral("///")}) {
        relay.clearRequests();
        call(QStringLiteral("/v1/events?after=0"), std::nullopt, selfHosted(suffix));
        EXPECT_EQ(lastRequest().target, QStringLiteral("/v1/events?after=0")) << suffix.toStdString();
    }
    // A path below the endpoint keeps its own separator.
    relay.failNext(QStringLiteral("/base/v1/room"), FakeFault::status(200, "{}"));
    call(QStringLiteral("/v1/room"), QByteArray("{}"), selfHosted(QStringLiteral("/base//")));
    EXPECT_EQ(lastRequest().target, QStringLiteral("/base/v1/room"));
}

TEST_F(RelayAPITest, HostedPathsBecomeRemoteFunctionCalls)
{
    const QJsonObject mutation = jsonObject(kMutation);
    const QJsonObject device{{QStringLiteral("id"), QStringLiteral("d1")},
                             {QStringLiteral("platform"), QStringLiteral("Linux")},
                             {QStringLiteral("token"), QStringLiteral("push")}};
    struct Case {
        QString path;
        std::optional<QByteArray> body;
        QString function;
        QJsonObject extra; // the parameters besides p_token
    };
    const QList<Case> cases = {
        {QStringLiteral("/v1/events?after=42&wait=25"),
         std::nullopt,
         QStringLiteral("quorvel_events"),
         {{QStringLiteral("p_after"), 42}}},
        {QStringLiteral("/v1/events?wait=0&after=7&after=9"),
         std::nullopt,
         QStringLiteral("quorvel_events"),
         {{QStringLiteral("p_after"), 7}}},
        {QStringLiteral("/v1/events?after=abc&wait=0"),
         std::nullopt,
         QStringLiteral("quorvel_events"),
         {{QStringLiteral("p_after"), 0}}},
        {QStringLiteral("/v1/events?after=12x"),
         std::nullopt,
         QStringLiteral("quorvel_events"),
         {{QStringLiteral("p_after"), 0}}},
        {QStringLiteral("/v1/events?after="),
         std::nullopt,
         QStringLiteral("quorvel_events"),
         {{QStringLiteral("p_after"), 0}}},
        {QStringLiteral("/v1/events"),
         std::nullopt,
         QStringLiteral("quorvel_events"),
         {{QStringLiteral("p_after"), 0}}},
        {QStringLiteral("/v1/room"), QByteArray("{}"), QStringLiteral("quorvel_room"), {}},
        {QStringLiteral("/v1/records"),
         kMutation,
         QStringLiteral("quorvel_put"),
         {{QStringLiteral("p_record"), mutation}}},
        {QStringLiteral("/v1/expire"),
         kMutation,
         QStringLiteral("quorvel_expire"),
         {{QStringLiteral("p_record"), mutation}}},
        {QStringLiteral("/v1/devices"),
         QJsonDocument(device).toJson(),
         QStringLiteral("quorvel_device"),
         {{QStringLiteral("p_device"), device}}},
    };
    for (const Case& c : cases) {
        const QString rpc = QStringLiteral("/rest/v1/rpc/") + c.function;
        relay.failNext(rpc, FakeFault::status(200, "[]"));
        EXPECT_EQ(call(c.path, c.body, hosted()), "[]") << c.path.toStdString();

        const FakeRequest request = lastRequest();
        QJsonObject expected = c.extra;
        expected.insert(QStringLiteral("p_token"), kToken);
        EXPECT_EQ(request.method, QStringLiteral("POST")) << c.path.toStdString();
        EXPECT_EQ(request.target, rpc) << c.path.toStdString();
        EXPECT_EQ(request.header("Content-Type"), "application/json") << c.path.toStdString();
        EXPECT_EQ(jsonObject(request.body), expected)
            << c.path.toStdString() << " " << request.body.toStdString();
    }
}

TEST_F(RelayAPITest, HostedCallsReachTheProjectsFunctions)
{
    const qint64 seq = relay.putRecord(kToken, QStringLiteral("a1"), QStringLiteral("c2VhbGVk"));
    const auto events = [&](qint64 after) {
        const QString path = QStringLiteral("/v1/events?after=%1&wait=25").arg(after);
        return decodeRecord<EventPage>(call(path, std::nullopt, hosted()));
    };
    EXPECT_EQ(events(0).events.size(), 1);
    const EventPage after = events(seq);
    EXPECT_TRUE(after.events.isEmpty());
    EXPECT_EQ(after.cursor, seq);
}

TEST_F(RelayAPITest, HostedKeyHeaders)
{
    call(QStringLiteral("/v1/events?after=0"), std::nullopt, hosted());
    FakeRequest request = lastRequest();
    EXPECT_EQ(request.header("apikey"), FakeRelay::defaultApiKey().toUtf8());
    EXPECT_FALSE(request.hasHeader("Authorization"));

    relay.setApiKey(kEyjKey);
    call(QStringLiteral("/v1/events?after=0"), std::nullopt, hosted(kEyjKey));
    request = lastRequest();
    EXPECT_EQ(request.header("apikey"), kEyjKey.toUtf8());
    EXPECT_EQ(request.header("Authorization"), "Bearer " + kEyjKey.toUtf8());
}

TEST_F(RelayAPITest, OtherKeysAreRefusedBeforeAnythingIsSent)
{
    const QString refused = QStringLiteral("Use your Supabase publishable key");
    for (const QString& key :
         {QString(), QStringLiteral("sb_secret_abcdef"), QStringLiteral("sb_publishable"),
          QStringLiteral("eyj.lower"), QStringLiteral(" sb_publishable_x")}) {
        EXPECT_EQ(sentence([&] { call(QStringLiteral("/v1/room"), QByteArray("{}"), hosted(key)); }), refused)
            << key.toStdString();
    }
    // A body that is not JSON is reported first, as the JSON reader's error.
    EXPECT_THROW(call(QStringLiteral("/v1/records"), QByteArray("{not json"), hosted(QStringLiteral("bad"))),
                 JsonError);
    EXPECT_THROW(call(QStringLiteral("/v1/records"), std::nullopt, hosted()), JsonError);
    EXPECT_TRUE(relay.requests().isEmpty());
}

TEST_F(RelayAPITest, AnswersMapByStatus)
{
    const QString path = QStringLiteral("/v1/records");
    struct Case {
        int status;
        QByteArray body;
        std::optional<QByteArray> returned; // a success and its bytes
        std::optional<AppError::Kind> kind; // or the error's kind
        QString text;                       // and its sentence
    };
    const QString credentials =
        QStringLiteral("The sync server rejected this device's credentials. Check connection settings.");
    const QList<Case> cases = {
        {200, R"({"seq":4})", QByteArray(R"({"seq":4})"), std::nullopt, {}},
        {204, {}, QByteArray(), std::nullopt, {}},
        {201, "created", QByteArray("created"), std::nullopt, {}},
        {413, R"({"code":"PT400"})", std::nullopt, AppError::Kind::Message,
         QStringLiteral(
             "The server rejected this item size. Update the relay database limits and try again.")},
        {507, R"({"code":"57014"})", std::nullopt, AppError::Kind::Capacity, AppError::capacitySentence()},
        {409, {}, std::nullopt, AppError::Kind::Conflict, AppError::conflictSentence()},
        {400, R"({"code":"PT400","message":"too big"})", std::nullopt, AppError::Kind::Message,
         QStringLiteral(
             "The server rejected an encrypted item's size or format. It remains on this device; try "
             "a smaller image and retry.")},
        {500, R"({"code":"57014"})", std::nullopt, AppError::Kind::Message,
         QStringLiteral("The sync server timed out. Your changes are saved locally. Retry sync.")},
        {403, "<html>Forbidden</html>", std::nullopt, AppError::Kind::Message, credentials},
        {404,
         {},
         std::nullopt,
         AppError::Kind::Message,
         QStringLiteral("Sync request failed (HTTP 404). Check connection settings or update the app.")},
        {418, R"({"code":"I'm a teapot"})", std::nullopt, AppError::Kind::Message,
         QStringLiteral("Sync request failed (HTTP 418). Check connection settings or update the app.")},
    };
    for (const Case& c : cases) {
        relay.failNext(path, FakeFault::status(c.status, c.body));
        try {
            const QByteArray answer = call(path, kMutation, selfHosted());
            ASSERT_TRUE(c.returned.has_value()) << c.status;
            EXPECT_EQ(answer, *c.returned) << c.status;
        } catch (const AppError& error) {
            ASSERT_TRUE(c.kind.has_value()) << c.status << " " << error.sentence().toStdString();
            EXPECT_EQ(error.kind(), *c.kind) << c.status;
            EXPECT_EQ(error.sentence(), c.text) << c.status;
        }
    }
}

TEST_F(RelayAPITest, RedirectsAreNotFollowed)
{
    const QByteArray redirect = "HTTP/1.1 302 Found\r\nLocation: /v1/elsewhere\r\nContent-Length: 0\r\n\r\n";
    relay.failNext(QStringLiteral("/v1/room"), FakeFault::custom([redirect](const FakeRequest&) {
                       FakeResponse response = FakeResponse::dropped();
                       response.body = redirect;
                       return response;
                   }));
    EXPECT_EQ(sentence([&] { call(QStringLiteral("/v1/room"), QByteArray("{}"), selfHosted()); }),
              QStringLiteral("Sync request failed (HTTP 302). Check connection settings or update the app."));
    EXPECT_EQ(relay.callCount(QStringLiteral("/v1/elsewhere")), 0);
}

TEST_F(RelayAPITest, OversizedAnswerIsRefused)
{
    const QByteArray big(64 * 1024, 'a');
    relay.failNext(QStringLiteral("/v1/room"), FakeFault::status(200, big));
    const QString text = sentence([&] {
        runUntilDone(RelayAPI::requestBounded(QStringLiteral("/v1/room"), QByteArray("{}"), selfHosted(), 90,
                                              16 * 1024));
    });
    EXPECT_EQ(text, QStringLiteral("The sync server sent an answer that is too large. Retry sync."));

    // An answer right at the bound passes.
    relay.failNext(QStringLiteral("/v1/room"), FakeFault::status(200, big));
    EXPECT_EQ(runUntilDone(RelayAPI::requestBounded(QStringLiteral("/v1/room"), QByteArray("{}"),
                                                    selfHosted(), 90, big.size())),
              big);
    EXPECT_GE(RelayAPI::maxResponseBytes, 5 * 48LL * 1024 * 1024);
}

TEST_F(RelayAPITest, TransportFailuresPassOnAsTransportErrors)
{
    // An answer cut off inside its body, and a connection closed without any answer. Qt may send the
    // request again when a connection closes early; how many times depends on when it sees the close and
    // on what the connection went through before, so every attempt of the call meets the same fault.
    const FakeFault cutOff = FakeFault::custom([](const FakeRequest&) {
        FakeResponse response = FakeResponse::dropped();
        response.body = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"seq\":";
        return response;
    });
    for (const FakeFault& fault : {cutOff, FakeFault::drop()}) {
        relay.failNext(QStringLiteral("/v1/room"), fault, everyAttempt);
        EXPECT_THROW(call(QStringLiteral("/v1/room"), QByteArray("{}"), selfHosted()), TransportError);
        relay.clearFaults();
    }

    relay.failNext(QStringLiteral("/v1/room"), FakeFault::delayed(3s));
    EXPECT_THROW(call(QStringLiteral("/v1/room"), QByteArray("{}"), selfHosted(), 0.2), TransportError);

    const Pairing gone = selfHosted();
    relay.stop();
    EXPECT_THROW(call(QStringLiteral("/v1/room"), QByteArray("{}"), gone), TransportError);
}

TEST_F(RelayAPITest, CancellingTheTaskAbortsTheReply)
{
    relay.failNext(QStringLiteral("/v1/room"), FakeFault::delayed(5s));
    auto outcome = std::make_shared<std::exception_ptr>();
    auto done = std::make_shared<bool>(false);
    auto body = [](Pairing config, std::shared_ptr<std::exception_ptr> error,
                   std::shared_ptr<bool> finished) -> Task<void> {
        try {
            co_await RelayAPI::request(QStringLiteral("/v1/room"), QByteArray("{}"), config);
        } catch (...) {
            *error = std::current_exception();
        }
        *finished = true;
    };
    TaskHandle handle = spawn(body(selfHosted(), outcome, done));
    spinUntil([&] { return relay.callCount(QStringLiteral("/v1/room")) == 1; });
    handle.cancel();
    spinUntil([&] { return *done; }, 2s);

    ASSERT_TRUE(*outcome);
    try {
        std::rethrow_exception(*outcome);
    } catch (const TransportError& error) {
        EXPECT_TRUE(error.isCancellation());
    } catch (...) {
        ADD_FAILURE() << "not a transport error";
    }
}

TEST_F(RelayAPITest, EndpointThatIsNoUrlIsRefused)
{
    for (const QString& endpoint :
         {QStringLiteral("https://relay .example"), QStringLiteral("http://[::1")}) {
        const Pairing config{endpoint, kToken, kLibraryKey, std::nullopt};
        EXPECT_EQ(sentence([&] { call(QStringLiteral("/v1/room"), QByteArray("{}"), config); }),
                  QStringLiteral("Invalid relay URL"))
            << endpoint.toStdString();
    }
}

TEST(RelayAPIFailureMessageTest, ChoosesTheSentenceByStatusAndCode)
{
    const QString pt400 = QStringLiteral(
        "The server rejected an encrypted item's size or format. It remains on this device; try a smaller "
        "image and retry.");
    const QString timedOut =
        QStringLiteral("The sync server timed out. Your changes are saved locally. Retry sync.");
    const QString credentials =
        QStringLiteral("The sync server rejected this device's credentials. Check connection settings.");
    const QString busy = QStringLiteral("The sync server is busy. Wait a moment and retry sync.");
    const auto failed = [](int status) {
        return QStringLiteral("The sync server failed (HTTP %1). Your changes are saved locally. Retry sync.")
            .arg(status);
    };
    const auto other = [](int status) {
        return QStringLiteral("Sync request failed (HTTP %1). Check connection settings or update the app.")
            .arg(status);
    };
    const struct {
        int status;
        QByteArray data;
        QString expected;
    } cases[] = {
        {400, R"({"code":"PT400"})", pt400},
        {400, R"({"code":"PT401"})", other(400)},
        {400, R"({"code":"57014"})", timedOut},
        {413, R"({"code":"PT400"})", other(413)},
        {500, R"({"code":"57014"})", timedOut},
        {404, R"({"code":"57014"})", timedOut},
        {401, {}, credentials},
        {403, "not json", credentials},
        {403, R"({"code":57014})", credentials}, // a number is no code
        {429, R"(["57014"])", busy},             // nor is an array
        {500, {}, failed(500)},
        {503, R"({"message":"down"})", failed(503)},
        {599, R"("57014")", failed(599)},
        {302, {}, other(302)},
        {404, {}, other(404)},
        {418, R"({"code":null})", other(418)},
        {400, "{\"code\":\"\xEF\xBB\xBFPT400\"}", other(400)}, // codes are compared as written
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RelayAPI::failureMessage(c.status, c.data), c.expected)
            << c.status << " " << c.data.toStdString();
    }
}
