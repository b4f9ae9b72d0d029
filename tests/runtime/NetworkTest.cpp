/*
 * Sends requests through send() to a real HTTP server in the same process and checks what the
 * awaiting side gets back: a response for an answer that arrived whole, an exception otherwise.
 * The routes of the server each provoke one situation, such as a stalled body, a dripping body or
 * a redirect. One server serves the whole suite, while each test has a network manager of its own.
 * Server handlers and tests run on different threads and meet through atomics and a condition
 * variable.
 */
#include "runtime/Network.h"
#include "runtime/ExchangeDeadline.h"
#include "runtime/Spawn.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QElapsedTimer>
#include <QScopeGuard>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// A real HTTP server on 127.0.0.1, in a thread of the test. Slow answers wait until released (or 5 s).
class LocalServer {
public:
    // Registers the routes, then binds, then starts the thread. Binding first sets m_port before
    // the constructor returns, so url() gives a usable address at once, and a request made before
    // the thread accepts waits in the socket's backlog.
    LocalServer()
    {
        // The number in the path becomes both status and body: "/status/404" answers 404 with the
        // text "status 404".
        m_server.Get("/status/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
            response.status = std::stoi(request.matches[1]);
            response.set_header("X-Answer", "yes");
            response.set_content("status " + std::string(request.matches[1]), "text/plain");
        });
        m_server.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
            response.status = 302;
            response.set_header("Location", "/status/200");
        });
        m_server.Get("/set-cookie", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Set-Cookie", "session=secret; Path=/");
            response.set_content("cookie set", "text/plain");
        });
        // Reports in its answer what the request carried, and counts its calls so that a test can
        // tell that a request did not arrive.
        m_server.Post("/echo", [this](const httplib::Request& request, httplib::Response& response) {
            ++echoCalls;
            response.set_header("X-Had-Cookie", request.has_header("Cookie") ? "yes" : "no");
            response.set_header("X-Token", request.get_header_value("X-Token"));
            response.set_content(request.method + " " + request.body, "text/plain");
        });
        m_server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(64 * 1024, 'x'), "application/octet-stream");
        });
        m_server.Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
            slowArrived = true;
            waitForRelease();
            response.set_content("late", "text/plain");
        });
        m_server.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
            // The status and the first seven bytes go out before the wait, so the client has a
            // status in hand when the body stops coming.
            response.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
                sink.write("partial", 7);
                waitForRelease();
                return false; // drop the connection
            });
        });
        // One byte every 20 ms of a 4,000-byte answer: the inactivity timeout never fires.
        m_server.Get("/drip", [this](const httplib::Request&, httplib::Response& response) {
            response.set_header("Content-Length", "4000");
            response.set_content_provider(
                4000, "text/plain", [this](size_t, size_t, httplib::DataSink& sink) {
                    sink.write("x", 1);
                    std::unique_lock lock(m_mutex);
                    // Returning true asks for the next byte. The wait gives false when 20 ms pass
                    // without a release, so the provider goes on; a release gives true and ends
                    // it. Undisturbed, the answer would take 4,000 times 20 ms, or 80 s, far
                    // beyond the limits the tests set.
                    return !m_release.wait_for(lock, 20ms, [this] { return m_released; });
                });
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    // The flag is set under the mutex so that a handler about to wait cannot miss it. Handlers
    // must be released and the server stopped before the join, as the thread returns only when
    // listening ends. The members the handlers use are still alive until then.
    ~LocalServer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_release.notify_all();
        m_server.stop();
        m_thread.join();
    }

    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
    }

    // Written by the handlers on server threads and read by the tests on theirs, hence atomic.
    std::atomic<bool> slowArrived{false};
    std::atomic<int> echoCalls{0};

private:
    void waitForRelease()
    {
        std::unique_lock lock(m_mutex);
        // The predicate makes this return at once if the release came first, and ignores spurious
        // wakeups.
        m_release.wait_for(lock, 5s, [this] { return m_released; });
    }

    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_release;
    bool m_released = false;
};

class NetworkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new LocalServer; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    // The server outlives each test, so a flag left set by an earlier one would let a later wait
    // for "/slow" pass before its request arrived.
    void SetUp() override { server->slowArrived = false; }

    HttpResponse get(const QString& path, std::optional<qint64> limit = std::nullopt)
    {
        return runUntilDone(
            send(*manager, HttpRequest(QNetworkRequest(server->url(path)), "GET", {}, limit)));
    }

    static LocalServer* server;
    // Made anew for each test, as gtest constructs a fixture object per test; one of them can
    // therefore destroy its manager without affecting the others.
    std::unique_ptr<QNetworkAccessManager> manager = makeNetworkManager();
};

LocalServer* NetworkTest::server = nullptr;

TEST_F(NetworkTest, AnswersWithAStatusAreResponsesAndRedirectsAreNotFollowed)
{
    const struct {
        const char* path;
        int status;
        QByteArray body;
    } cases[] = {
        {"/status/200", 200, "status 200"}, {"/status/404", 404, "status 404"},
        {"/status/500", 500, "status 500"}, {"/status/409", 409, "status 409"},
        {"/status/507", 507, "status 507"}, {"/redirect", 302, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const HttpResponse response = get(QString::fromLatin1(c.path));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
    }
    // The server sent "X-Answer"; asking in lower case checks that header names are matched
    // without regard to case.
    EXPECT_EQ(get("/status/404").header("x-answer"), QByteArray("yes"));
    EXPECT_EQ(get("/redirect").header("Location"), QByteArray("/status/200"));
}

TEST_F(NetworkTest, SendsTheMethodAndBodyAndKeepsNoCookies)
{
    // The cookie's path covers "/echo" and the same manager sends both requests, so a cookie jar
    // that kept it would send it along with the next one.
    EXPECT_EQ(get("/set-cookie").status, 200);
    HttpRequest post(QNetworkRequest(server->url("/echo")), "POST", QByteArray("payload"));
    post.request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
    const HttpResponse response = runUntilDone(send(*manager, post));
    EXPECT_EQ(response.body, QByteArray("POST payload"));
    EXPECT_EQ(response.header("X-Had-Cookie"), QByteArray("no"));
}

TEST_F(NetworkTest, AHeaderWithALineBreakIsNeverSent)
{
    // The counter runs on across the suite, so the check compares with its value here and not with
    // zero.
    const int before = server->echoCalls;
    HttpRequest injected(QNetworkRequest(server->url("/echo")), "POST", QByteArray("x"));
    injected.request.setRawHeader("X-Token", "abc\r\nX-Injected: yes");
    EXPECT_THROW(runUntilDone(send(*manager, injected)), TransportError);
    EXPECT_EQ(server->echoCalls, before);

    // A tab is legal inside a header value, so the refusal of line breaks must not extend to it.
    HttpRequest tabbed(QNetworkRequest(server->url("/echo")), "POST", QByteArray("x"));
    tabbed.request.setRawHeader("X-Token", "a\tb");
    const HttpResponse response = runUntilDone(send(*manager, tabbed));
    EXPECT_EQ(response.header("X-Token"), QByteArray("a\tb"));
}

TEST_F(NetworkTest, FailuresWithoutAnAnswerAreTransportErrors)
{
    // A port bound but not listening refuses connections, and stays ours while the test runs: a port merely
    // closed again could be taken by a server of a test running beside this one, which might never answer.
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The zeroed port in the address let the system pick a free one at bind; this reads back
    // which.
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto closeHeld = qScopeGuard([held] { ::close(held); });
    const quint16 port = ntohs(address.sin_port);
    const QUrl refused(QStringLiteral("http://127.0.0.1:%1/status/200").arg(port));
    try {
        runUntilDone(send(*manager, HttpRequest(QNetworkRequest(refused))));
        FAIL() << "no error";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.code(), QNetworkReply::ConnectionRefusedError);
        EXPECT_FALSE(error.isCancellation());
        EXPECT_FALSE(error.sentence().isEmpty());
    }
    // Only http and https are sent; a file URL reads nothing.
    EXPECT_THROW(runUntilDone(send(*manager, HttpRequest(QNetworkRequest(QUrl("file:///etc/hostname"))))),
                 TransportError);
}

TEST_F(NetworkTest, AnAnswerCutOffAfterItsStatusIsATransportErrorNotATruncatedResponse)
{
    HttpRequest request(QNetworkRequest(server->url("/stall")));
    // The partial body arrives and then nothing more for up to 5 s, so this timeout must end the
    // exchange. Finishing in under 2 s shows that the client gave up by itself, without waiting
    // for the server to drop the connection.
    request.request.setTransferTimeout(100); // the inactivity timeout
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        runUntilDone(send(*manager, request), 3s);
        FAIL() << "no error";
    } catch (const TransportError& error) {
        EXPECT_FALSE(error.isCancellation());
    }
    EXPECT_LT(elapsed.elapsed(), 2000);
}

TEST_F(NetworkTest, AServerThatDripsIsCutOffAtTheDeadlineOfTheWholeExchange)
{
    struct Case {
        const char* name;
        int transferTimeout;
        std::optional<std::chrono::milliseconds> deadline;
    };
    // A byte every 20 ms keeps restarting an inactivity timer, so a 300 ms one would not fire by
    // itself; in the first case the same value must also bound the total. In the second, the 30 s
    // timeout lies beyond the 10 s given to runUntilDone, so an ignored deadline could not pass
    // unnoticed.
    const Case cases[] = {
        {"the transfer timeout bounds the whole exchange", 300, std::nullopt},
        {"an explicit deadline wins over a longer transfer timeout", 30000, 300ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request(QNetworkRequest(server->url("/drip")));
        request.request.setTransferTimeout(c.transferTimeout);
        if (c.deadline) {
            setExchangeDeadline(request.request, *c.deadline);
        }
        try {
            runUntilDone(send(*manager, request), 10s);
            FAIL() << "the dripped answer was accepted";
        } catch (const TransportError& error) {
            EXPECT_EQ(error.code(), QNetworkReply::TimeoutError);
            EXPECT_FALSE(error.isCancellation());
            EXPECT_EQ(error.sentence(), QStringLiteral("The server took too long to answer."));
        }
    }
}

Task<void> sendsSlowRequest(QNetworkAccessManager* manager, QUrl url)
{
    co_await send(*manager, HttpRequest(QNetworkRequest(url)));
}

TEST_F(NetworkTest, CancellingTheTaskAbortsTheReplyPromptly)
{
    QElapsedTimer elapsed;
    elapsed.start();
    TaskHandle handle = spawn(sendsSlowRequest(manager.get(), server->url("/slow")));
    // Waits until the handler has the request, so the cancel hits an exchange already in flight
    // and not one yet to be sent.
    spinUntil([&] { return server->slowArrived.load(); }, 2s);
    handle.cancel();
    spinUntil([&] { return handle.isDone(); }, 2s);
    EXPECT_LT(elapsed.elapsed(), 2000);
    // A cancelled exchange is expected to end in a TransportError that reports itself as a
    // cancellation; an exception of another type would leave this block and fail the test.
    try {
        std::rethrow_exception(handle.error());
    } catch (const TransportError& error) {
        EXPECT_TRUE(error.isCancellation());
        EXPECT_EQ(error.code(), QNetworkReply::OperationCanceledError);
    }
}

TEST_F(NetworkTest, ADestroyedManagerEndsTheExchangeWithATransportError)
{
    TaskHandle handle = spawn(sendsSlowRequest(manager.get(), server->url("/slow")));
    spinUntil([&] { return server->slowArrived.load(); }, 2s);
    // The reply is still pending here. Its awaiting task must be woken all the same, or the spin
    // below would not see it end.
    manager.reset();
    spinUntil([&] { return handle.isDone(); }, 2s);
    EXPECT_THROW(std::rethrow_exception(handle.error()), TransportError);
}

TEST_F(NetworkTest, ABodyBeyondMaxResponseBytesIsRefused)
{
    // The limit is inclusive: the body has 64 * 1024 = 65,536 bytes, which a limit of 65,536
    // accepts and one of 1,000 refuses. Without a limit it passes too.
    EXPECT_THROW(get("/big", 1000), ResponseTooLargeError);
    EXPECT_EQ(get("/big", 64 * 1024).body.size(), 64 * 1024);
    EXPECT_EQ(get("/big").body.size(), 64 * 1024);
}

} // namespace
} // namespace quorvel
