#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace quorvel {

// One request as a fake server received it.
struct FakeRequest {
    QString method;
    QString path;   // without the query
    QString target; // as sent, query included
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::steady_clock::time_point receivedAt;
    // The answered status: 0 while the request is still being served, -1 when the connection was dropped.
    int status = 0;

    // The first header of that name, compared without regard to case; empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

struct FakeResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    // Close the connection instead of answering, after sending `body` as raw bytes when it is not empty.
    bool drop = false;

    static FakeResponse json(int status, const QJsonObject& object);
    static FakeResponse empty(int status);
    static FakeResponse dropped();
};

// A scripted answer that takes the place of the server's own for one call.
struct FakeFault {
    using Answer = std::function<FakeResponse(const FakeRequest&)>;

    Answer answer;                      // empty: the server answers as it normally would
    std::chrono::milliseconds pause{0}; // waited before answering
    bool serveFirst = false;            // the server handles the request, then `answer` replaces its answer

    static FakeFault status(int status, QByteArray body = {},
                            QByteArray contentType = QByteArrayLiteral("application/json"));
    // Closes the connection without a byte of answer. Qt may resend a request whose connection closes so
    // (how often depends on timing): a Qt client sees a failure only when every resend is dropped too.
    static FakeFault drop();
    // Closes the connection after the status line and a header: a failure that no client retries.
    static FakeFault dropMidAnswer();
    static FakeFault delayed(std::chrono::milliseconds pause); // then the normal answer
    static FakeFault invalidJson();                            // status 200 with a body that is not JSON
    static FakeFault custom(Answer answer);
    // The server does what the request asks, but the client gets a 500 instead of the answer: an answer
    // lost on its way back.
    static FakeFault lostAnswer();

    FakeFault after(std::chrono::milliseconds wait) const; // the same fault, given after a pause
};

// An HTTP server on 127.0.0.1 that a test starts in a background thread. It keeps a log of every request
// and can replace the answer of chosen calls by scripted faults; subclasses model the service itself.
// A subclass must call stop() in its own destructor, before its members die.
class FakeHttpServer {
public:
    FakeHttpServer();
    virtual ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // Binds a free port of 127.0.0.1 and serves until stop(); throws std::runtime_error when it cannot bind.
    void start();
    void stop();
    bool isRunning() const;
    int port() const;
    QString baseUrl() const; // "http://127.0.0.1:PORT"

    QList<FakeRequest> requests() const;
    QList<FakeRequest> requests(const QString& path) const;
    // Calls of a path (without query) since start or the last clearRequests(), scripted ones included.
    int callCount(const QString& path) const;
    // Waits until `path` has been called at least `count` times; false when the time ran out first.
    bool waitForCalls(const QString& path, int count, std::chrono::milliseconds timeout) const;
    void clearRequests(); // also restarts the call numbers

    // The next `times` calls of `path` get `fault` instead of the normal answer.
    void failNext(const QString& path, const FakeFault& fault, int times = 1);
    // Call number `callNumber` (1 = the first) of `path` gets `fault`; it wins over failNext.
    void failCall(const QString& path, int callNumber, const FakeFault& fault);
    void clearFaults();

protected:
    // Called on a server thread, possibly on several at once.
    virtual FakeResponse handle(const FakeRequest& request) = 0;
    // Called when stop() begins, so that a subclass can release requests it holds open.
    virtual void stopping() {}
    bool isStopping() const { return m_stopping.load(); }

private:
    void serve(const httplib::Request& in, httplib::Response& out);
    FakeResponse answer(const FakeRequest& request, const FakeFault* fault);
    std::optional<FakeFault> takeFault(const QString& path, int callNumber);
    void sleepUnlessStopping(std::chrono::milliseconds duration);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    QList<FakeRequest> m_requests;
    quint64 m_logGeneration = 0;
    std::map<QString, int> m_calls;
    std::map<QString, std::deque<FakeFault>> m_next;
    std::map<std::pair<QString, int>, FakeFault> m_atCall;
};

} // namespace quorvel
