/*
 * Runs a cpp-httplib server in a background thread and turns what it receives into logged,
 * scriptable calls. serve() copies a request into the log, numbers it by path and picks its fault
 * in one step under m_mutex, then builds the answer without that lock, so slow answers don't hold
 * up other workers, and writes the status back into the log. m_changed wakes both tests waiting
 * for calls and paused answers. Dropped answers bypass the library through the process's own
 * socket descriptors. Stopping first releases held requests, then joins the thread, and only then
 * destroys the server.
 */
#include "fakes/FakeHttpServer.h"

#include <QDir>
#include <QJsonDocument>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>

namespace quorvel {

namespace {

// The port in a sockaddr_in is in network byte order, while the library reports a plain number and
// the address as text, so both are converted before comparing.
bool sameEndpoint(const sockaddr_in& address, const std::string& ip, int port)
{
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) {
        return false;
    }
    return ntohs(address.sin_port) == port && ip == text;
}

// One TCP connection of this process over IPv4, with both of its endpoints.
struct Connection {
    int fd = -1;
    sockaddr_in local{};
    sockaddr_in peer{};
};

// cpp-httplib gives no access to the sockets it accepts, so they are found among the process's descriptors.
QList<Connection> connections()
{
    QList<Connection> found;
    // Sockets are neither regular files nor directories, so QDir::System is needed for them to be
    // listed.
    const QStringList entries = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString& entry : entries) {
        bool ok = false;
        Connection connection;
        connection.fd = entry.toInt(&ok);
        socklen_t localSize = sizeof connection.local;
        socklen_t peerSize = sizeof connection.peer;
        // Descriptors that are not sockets fail getsockname(), and the listening socket fails
        // getpeername() because it has no peer, so neither ends up in the list.
        if (ok &&
            getsockname(connection.fd, reinterpret_cast<sockaddr*>(&connection.local), &localSize) == 0 &&
            connection.local.sin_family == AF_INET &&
            getpeername(connection.fd, reinterpret_cast<sockaddr*>(&connection.peer), &peerSize) == 0) {
            found.append(connection);
        }
    }
    return found;
}

// Gives the connection of `request` `partial` as the only bytes of the answer and shuts it down; the
// server's own write then fails and it closes the descriptor.
void dropConnection(const httplib::Request& request, const QByteArray& partial)
{
    for (const Connection& connection : connections()) {
        // Both endpoints must match in this order. A client in the same process holds the mirrored
        // pair: with the server on 5000 and the client on 6000, the accepted socket is 5000 to
        // 6000 and the client's is 6000 to 5000.
        if (sameEndpoint(connection.local, request.local_addr, request.local_port) &&
            sameEndpoint(connection.peer, request.remote_addr, request.remote_port)) {
            if (!partial.isEmpty()) {
                // MSG_NOSIGNAL makes a write to a peer that has already gone fail with an error
                // instead of raising SIGPIPE, which would end the test process.
                send(connection.fd, partial.constData(), static_cast<size_t>(partial.size()), MSG_NOSIGNAL);
            }
            // The descriptor is shut down but not closed, because the library still owns it.
            // Closing it here would let its number be reused before the library closes it again.
            shutdown(connection.fd, SHUT_RDWR);
            return;
        }
    }
}

// Shuts down every connection the server on `port` accepted. A worker that holds a client's idle keep-alive
// connection only looks at the server's state between requests, so without this it would wait out the
// keep-alive time-out before stop() could join it.
void shutDownConnections(int port)
{
    for (const Connection& connection : connections()) {
        // Only the local side is compared, so client sockets of this process that are connected to
        // the port are left alone.
        if (sameEndpoint(connection.local, "127.0.0.1", port)) {
            shutdown(connection.fd, SHUT_RDWR);
        }
    }
}

FakeRequest toFakeRequest(const httplib::Request& in)
{
    FakeRequest request;
    request.method = QString::fromStdString(in.method);
    request.path = QString::fromStdString(in.path);
    request.target = QString::fromStdString(in.target);
    // The query is cut from the raw target: "/v1/events?after=3" gives "after=3". Without a
    // question mark the query stays empty.
    const qsizetype question = request.target.indexOf(u'?');
    if (question >= 0) {
        request.query = QUrlQuery(request.target.mid(question + 1));
    }
    for (const auto& [name, value] : in.headers) {
        request.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
    }
    request.body = QByteArray::fromStdString(in.body);
    request.receivedAt = std::chrono::steady_clock::now();
    return request;
}

} // namespace

QByteArray FakeRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// Tells an absent header from an empty one, which header() returns alike.
bool FakeRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

FakeResponse FakeResponse::json(int status, const QJsonObject& object)
{
    return {status, QJsonDocument(object).toJson(QJsonDocument::Compact),
            QByteArrayLiteral("application/json"), false};
}

// With no body, serve() sets no content, so the answer carries no content type either.
FakeResponse FakeResponse::empty(int status)
{
    return {status, {}, {}, false};
}

// The status 0 is not sent; serve() sees the drop flag and logs -1.
FakeResponse FakeResponse::dropped()
{
    return {0, {}, {}, true};
}

FakeFault FakeFault::status(int status, QByteArray body, QByteArray contentType)
{
    // The lambda captures by value, so the fault can be copied, queued several times and used
    // after the arguments are gone.
    return custom([=](const FakeRequest&) { return FakeResponse{status, body, contentType, false}; });
}

FakeFault FakeFault::drop()
{
    return custom([](const FakeRequest&) { return FakeResponse::dropped(); });
}

FakeFault FakeFault::dropMidAnswer()
{
    return custom([](const FakeRequest&) {
        FakeResponse response = FakeResponse::dropped();
        // There is no blank line after the header, so the client is still reading headers when the
        // connection ends.
        response.body = QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n");
        return response;
    });
}

FakeFault FakeFault::delayed(std::chrono::milliseconds pause)
{
    // No answer is set, so answer() waits and then falls through to handle().
    FakeFault fault;
    fault.pause = pause;
    return fault;
}

FakeFault FakeFault::invalidJson()
{
    return status(200, QByteArrayLiteral("{\"events\": [ not json"));
}

FakeFault FakeFault::custom(Answer answer)
{
    FakeFault fault;
    fault.answer = std::move(answer);
    return fault;
}

FakeFault FakeFault::lostAnswer()
{
    // The 500 replaces the result of handle(), whose effects on the model remain.
    FakeFault fault = status(500);
    fault.serveFirst = true;
    return fault;
}

FakeFault FakeFault::after(std::chrono::milliseconds wait) const
{
    FakeFault fault = *this;
    // Replaces an earlier pause instead of adding to it: delayed(100 ms).after(50 ms) waits 50 ms.
    fault.pause = wait;
    return fault;
}

FakeHttpServer::FakeHttpServer() = default;

FakeHttpServer::~FakeHttpServer()
{
    // Does nothing if the subclass has already stopped the server. By now virtual calls no longer
    // reach the subclass, so a worker must not still be in handle().
    stop();
}

void FakeHttpServer::start()
{
    if (m_server) {
        return;
    }
    auto server = std::make_unique<httplib::Server>();
    // Long polls hold a worker each; leave room for several at once next to ordinary calls.
    server->new_task_queue = [] { return new httplib::ThreadPool(16); };
    server->set_keep_alive_timeout(1);
    const auto handler = [this](const httplib::Request& in, httplib::Response& out) { serve(in, out); };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
    // Binding happens on the caller's thread, before any member changes, so a failure is thrown to
    // the test and the object stays stopped.
    const int port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        throw std::runtime_error("fake server could not bind a port of 127.0.0.1");
    }
    // Cleared so that a server started again after stop() doesn't cut its pauses short. The log,
    // call numbers and faults carry over from the earlier run.
    m_stopping = false;
    m_port = port;
    m_server = std::move(server);
    m_thread = std::thread([server = m_server.get()] { server->listen_after_bind(); });
    // The library's stop() acts only on a running server, so returning earlier would let an
    // immediate stop() miss it and then wait in join().
    while (!m_server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void FakeHttpServer::stop()
{
    if (!m_server) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock although it is atomic: otherwise a paused answer could test the flag,
        // miss the notification and sleep its full time.
        m_stopping = true;
    }
    // Runs without m_mutex and before the join, since the join waits for workers that may be held
    // open in handle().
    stopping();
    m_changed.notify_all();
    m_server->stop();
    shutDownConnections(m_port);
    m_thread.join();
    // The thread uses a raw pointer to the server, so it may be destroyed only after the join.
    m_server.reset();
    m_port = 0;
}

bool FakeHttpServer::isRunning() const
{
    return m_server != nullptr;
}

int FakeHttpServer::port() const
{
    return m_port;
}

QString FakeHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QList<FakeRequest> FakeHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

QList<FakeRequest> FakeHttpServer::requests(const QString& path) const
{
    std::lock_guard lock(m_mutex);
    QList<FakeRequest> matching;
    for (const FakeRequest& request : m_requests) {
        if (request.path == path) {
            matching.append(request);
        }
    }
    return matching;
}

int FakeHttpServer::callCount(const QString& path) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_calls.find(path);
    return found == m_calls.end() ? 0 : found->second;
}

bool FakeHttpServer::waitForCalls(const QString& path, int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // Calls are counted when they arrive, so this can return true while the call is still being
    // answered.
    return m_changed.wait_for(lock, timeout, [&] {
        const auto found = m_calls.find(path);
        return found != m_calls.end() && found->second >= count;
    });
}

void FakeHttpServer::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
    m_calls.clear();
    // Requests still being served hold an index into the old log; the new generation stops them
    // from writing their status into it.
    ++m_logGeneration;
}

void FakeHttpServer::failNext(const QString& path, const FakeFault& fault, int times)
{
    std::lock_guard lock(m_mutex);
    for (int i = 0; i < times; ++i) {
        // Faults queue behind those already scripted for the path and are used in order; a count
        // of zero or less adds nothing.
        m_next[path].push_back(fault);
    }
}

void FakeHttpServer::failCall(const QString& path, int callNumber, const FakeFault& fault)
{
    std::lock_guard lock(m_mutex);
    m_atCall[{path, callNumber}] = fault;
}

void FakeHttpServer::clearFaults()
{
    std::lock_guard lock(m_mutex);
    m_next.clear();
    m_atCall.clear();
}

// The caller must hold m_mutex. A fault is used once, and one set for a call number leaves the
// queue untouched: with both scripted, call 1 takes the numbered fault and call 2 the queued one.
std::optional<FakeFault> FakeHttpServer::takeFault(const QString& path, int callNumber)
{
    const auto atCall = m_atCall.find({path, callNumber});
    if (atCall != m_atCall.end()) {
        FakeFault fault = atCall->second;
        m_atCall.erase(atCall);
        return fault;
    }
    const auto next = m_next.find(path);
    if (next == m_next.end() || next->second.empty()) {
        return std::nullopt;
    }
    FakeFault fault = next->second.front();
    next->second.pop_front();
    return fault;
}

void FakeHttpServer::sleepUnlessStopping(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_mutex);
    // Each request also notifies m_changed, so the predicate is what keeps the pause going until
    // its time is up or the server stops.
    m_changed.wait_for(lock, duration, [this] { return m_stopping.load(); });
}

FakeResponse FakeHttpServer::answer(const FakeRequest& request, const FakeFault* fault)
{
    if (fault != nullptr && fault->pause.count() > 0) {
        sleepUnlessStopping(fault->pause);
    }
    if (fault != nullptr && fault->answer) {
        if (fault->serveFirst) {
            handle(request);
        }
        return fault->answer(request);
    }
    return handle(request);
}

void FakeHttpServer::serve(const httplib::Request& in, httplib::Response& out)
{
    FakeRequest request = toFakeRequest(in);
    qsizetype index = 0;
    quint64 generation = 0;
    std::optional<FakeFault> fault;
    {
        std::lock_guard lock(m_mutex);
        m_requests.append(request);
        index = m_requests.size() - 1;
        generation = m_logGeneration;
        // Counting and logging share one lock, so two simultaneous calls of a path get different
        // numbers and can't take the same fault.
        fault = takeFault(request.path, ++m_calls[request.path]);
    }
    m_changed.notify_all();

    const FakeResponse response = answer(request, fault ? &*fault : nullptr);
    if (response.drop) {
        dropConnection(in, response.body);
    } else {
        out.status = response.status;
        if (!response.body.isEmpty()) {
            out.set_content(response.body.toStdString(), response.contentType.toStdString());
        }
    }
    {
        std::lock_guard lock(m_mutex);
        // If the log was cleared meanwhile, index 0 may already belong to a newer request, so the
        // generation is compared as well as the size.
        if (generation == m_logGeneration && index < m_requests.size()) {
            m_requests[index].status = response.drop ? -1 : response.status;
        }
    }
    m_changed.notify_all();
}

} // namespace quorvel
