/*
 * Sends one HTTP request as an awaitable task and turns Qt's reply into a response or an
 * exception. send() checks the URL and headers, then ExchangeAwaiter starts the request and
 * collects the body in an Exchange shared with the reply's handlers. The size limit, the deadline
 * and cancellation each set a flag there and abort the reply; its finished signal then wakes the
 * task, and finish() reads the flags to choose the error. The rest sets up managers that keep no
 * cookies or cache and follow no redirects.
 */
#include "runtime/Network.h"

#include "runtime/ExchangeDeadline.h"
#include "runtime/Suspension.h"

#include <algorithm>

#include <QCoreApplication>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

namespace quorvel {

namespace {

// Backs up the Manual cookie attributes of prepared(): even a request sent through the manager
// without them neither stores nor sends cookies from a jar.
class DiscardingCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// Shared by the awaiter and the reply's handlers; main thread only.
struct Exchange {
    QPointer<QNetworkReply> reply;
    QByteArray body;
    std::optional<qint64> limit;
    bool tooLarge = false;
    bool cancelled = false;
    bool pastDeadline = false;

    void readAvailable()
    {
        QByteArray piece = reply->readAll();
        if (body.isEmpty()) {
            // A large answer that arrives in pieces grows in one buffer of its announced size instead of
            // being copied as it grows; one that arrives whole is taken as it is.
            const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            // With 5,000,000 bytes announced and a first piece of 16,000, the whole size is
            // reserved once. A missing length reads as 0, so the piece is simply moved in. An
            // announced size above the limit reserves nothing, so a header alone cannot cause a
            // large allocation.
            if (announced > piece.size() && (!limit || announced <= *limit)) {
                body.reserve(announced);
                body.append(piece);
            } else {
                body = std::move(piece);
            }
        } else {
            body.append(piece);
        }
        // The limit is inclusive: with 1000, a body of 1000 bytes passes and 1001 aborts. The flag
        // is set before abort(), which emits finished at once, and keeps later calls from aborting
        // again.
        if (limit && body.size() > *limit && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    }
};

// Works on a copy and overrides what the caller set for these attributes. A redirect therefore
// comes back as an ordinary 3xx response, for the caller to handle.
QNetworkRequest prepared(QNetworkRequest request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
#if QT_CONFIG(ssl)
    if (request.url().scheme() == QLatin1String("https")) {
        // Starts from the request's own TLS configuration, so its other settings survive and only
        // the verify mode is forced.
        auto tls = request.sslConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        request.setSslConfiguration(tls);
    }
#endif
    return request;
}

// Errors that mean the answer did not arrive whole, even when a status line did: the connection failed,
// timed out or was aborted, or the stream broke. Other errors are Qt's reading of the HTTP status.
bool isTransportFailure(QNetworkReply::NetworkError code)
{
    // The range relies on the numeric order of Qt's enum. A 404 gives ContentNotFoundError, which
    // lies outside it, so that answer still reaches the caller as a response.
    return (code > QNetworkReply::NoError && code < QNetworkReply::ProxyConnectionRefusedError) ||
           code == QNetworkReply::ProtocolFailure;
}

// Qt's error text, without the query or credentials of the URL when Qt quotes it.
QString errorText(const QNetworkReply& reply)
{
    QString text = reply.errorString();
    const QUrl url = reply.request().url();
    const QString safe = url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    // Qt may quote the URL decoded, in display form or percent-encoded, so each spelling is
    // replaced.
    for (const QString& form :
         {url.toString(), url.toDisplayString(), QString::fromLatin1(url.toEncoded())}) {
        // An empty search string would match at every position of the text.
        if (!form.isEmpty()) {
            text.replace(form, safe);
        }
    }
    return text;
}

// Runs one exchange for one co_await. The handlers capture the shared Exchange or the Suspension,
// never the awaiter, so a late signal cannot reach a destroyed object.
class ExchangeAwaiter {
public:
    ExchangeAwaiter(QPointer<QNetworkAccessManager> manager, HttpRequest request)
        : m_manager(std::move(manager)), m_request(std::move(request))
    {
        m_exchange->limit = m_request.maxResponseBytes;
    }
    ExchangeAwaiter(const ExchangeAwaiter&) = delete;
    ExchangeAwaiter& operator=(const ExchangeAwaiter&) = delete;
    ~ExchangeAwaiter()
    {
        m_registration.reset();
        if (m_suspension) {
            m_suspension->disarm();
        }
        // Still set only when the task is destroyed in mid-exchange, since await_resume() clears
        // it. Disconnecting first keeps the signals of abort() from running the handlers.
        if (auto reply = m_exchange->reply.data()) {
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
        }
    }

    // When this is true nothing is sent and m_suspension stays null, which is how await_resume()
    // knows to call throwWithoutReply().
    bool await_ready() const { return !m_manager || isCancelled(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_suspension = detail::Suspension::create(handle);
        QNetworkReply* reply = start();
        m_exchange->reply = reply;
        auto exchange = m_exchange;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [exchange] { exchange->readAvailable(); });
        // As a child of the reply, the timer goes with it. Arriving data does not restart it.
        auto* deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, reply, [exchange] {
            // A reply that has finished while its task still waits to resume is not marked late.
            if (exchange->reply && exchange->reply->isRunning()) {
                exchange->pastDeadline = true;
                exchange->reply->abort();
            }
        });
        deadline->start(exchangeDeadline(m_request.request));
        auto suspension = m_suspension;
        QObject::connect(reply, &QNetworkReply::finished, reply,
                         [suspension] { detail::Suspension::resumeLater(suspension); });
        // The manager deletes its replies when it goes; the exchange then ends instead of hanging.
        QObject::connect(reply, &QObject::destroyed,
                         [suspension] { detail::Suspension::resumeLater(suspension); });
        // The callback may run on another thread and runs under the token's lock, so the abort is
        // posted to the main thread. The task is not woken here directly: abort() emits finished,
        // and that wakes it.
        m_registration = m_suspension->token().onCancel([exchange] {
            detail::postToMain([exchange] {
                if (exchange->reply && exchange->reply->isRunning()) {
                    exchange->cancelled = true;
                    exchange->reply->abort();
                }
            });
        });
    }
    HttpResponse await_resume()
    {
        m_registration.reset();
        if (!m_suspension) {
            throwWithoutReply();
        }
        QNetworkReply* reply = m_exchange->reply.data();
        if (!reply) {
            throw TransportError(QStringLiteral("The network connection was closed."),
                                 QNetworkReply::OperationCanceledError, false);
        }
        // Schedules the reply's deletion on every way out, including when finish() throws.
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) {
            r->disconnect();
            r->deleteLater();
        });
        // Keeps the destructor from aborting a reply that `owned` now holds, and leaves a
        // cancellation posted earlier with nothing to act on.
        m_exchange->reply = nullptr;
        return finish(*reply);
    }

private:
    QNetworkReply* start()
    {
        const QNetworkRequest request = prepared(m_request.request);
        // A body that is set but empty still goes through the overload with data.
        if (m_request.body) {
            return m_manager->sendCustomRequest(request, m_request.method, *m_request.body);
        }
        return m_manager->sendCustomRequest(request, m_request.method);
    }

    [[noreturn]] void throwWithoutReply() const
    {
        // Checked before the cancellation case, so a cancelled task whose manager is gone reports
        // a closed connection.
        if (!m_manager) {
            throw TransportError(QStringLiteral("The network connection was closed."),
                                 QNetworkReply::OperationCanceledError, false);
        }
        throw TransportError(QStringLiteral("Operation canceled"), QNetworkReply::OperationCanceledError,
                             true);
    }

    HttpResponse finish(QNetworkReply& reply)
    {
        // Picks up bytes that no readyRead delivered. This can itself exceed the limit, so
        // tooLarge is tested afterwards.
        if (!m_exchange->tooLarge && reply.bytesAvailable() > 0) {
            m_exchange->readAvailable();
        }
        // This test and the deadline's come before Qt's error, because both aborted the reply and
        // would otherwise surface as a plain cancelled operation.
        if (m_exchange->tooLarge) {
            throw ResponseTooLargeError(*m_exchange->limit);
        }
        if (m_exchange->pastDeadline) {
            throw TransportError(QStringLiteral("The server took too long to answer."),
                                 QNetworkReply::TimeoutError, false);
        }
        const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A 200 whose connection broke halfway fails here despite its status, so a truncated body
        // is not returned as complete.
        if (!status.isValid() || isTransportFailure(reply.error())) {
            throw TransportError(errorText(reply), reply.error(), m_exchange->cancelled);
        }
        return HttpResponse{status.toInt(), reply.rawHeaderPairs(), std::move(m_exchange->body)};
    }

    QPointer<QNetworkAccessManager> m_manager;
    HttpRequest m_request;
    std::shared_ptr<Exchange> m_exchange = std::make_shared<Exchange>();
    std::shared_ptr<detail::Suspension> m_suspension;
    CancellationRegistration m_registration;
};

bool isHttpUrl(const QUrl& url)
{
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Header values come partly from outside (tokens in links, keys in pairing codes); Qt sends them as given, so
// a line break in one would add headers of its own or split the request.
bool hasControlCharacter(const QByteArray& value)
{
    return std::any_of(value.cbegin(), value.cend(), [](char c) {
        // Where char is signed, the bytes of UTF-8 text would be negative and count as below 0x20
        // without this cast. Tab is allowed; 0x7f is DEL.
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

bool headersAreSafe(const QNetworkRequest& request)
{
    const QList<QByteArray> names = request.rawHeaderList();
    return std::none_of(names.cbegin(), names.cend(), [&](const QByteArray& name) {
        return hasControlCharacter(name) || hasControlCharacter(request.rawHeader(name));
    });
}

// Takes its arguments by value, so they live in the coroutine frame for the whole exchange. The
// checks throw inside the task, so their errors reach whoever awaits it, not the caller of send().
Task<HttpResponse> sendThrough(QPointer<QNetworkAccessManager> manager, HttpRequest request)
{
    if (!isHttpUrl(request.request.url())) {
        throw TransportError(QStringLiteral("The address is not an http or https URL."),
                             QNetworkReply::ProtocolUnknownError, false);
    }
    if (!headersAreSafe(request.request)) {
        throw TransportError(
            QStringLiteral("The request was not sent: a header holds a line break or another "
                           "control character."),
            QNetworkReply::ProtocolUnknownError, false);
    }
    co_return co_await ExchangeAwaiter(std::move(manager), std::move(request));
}

} // namespace

namespace {

// A slot in the range Qt leaves to applications; another use of the same number on a request would
// overwrite the deadline.
const auto deadlineAttribute = static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 1);

} // namespace

void setExchangeDeadline(QNetworkRequest& request, std::chrono::milliseconds deadline)
{
    // Zero or negative values become 1 ms: -5 is stored as 1.
    request.setAttribute(deadlineAttribute, qint64(std::max<qint64>(deadline.count(), 1)));
}

std::chrono::milliseconds exchangeDeadline(const QNetworkRequest& request)
{
    // A stored 30000 gives 30 s whatever the transfer timeout. Without it, a transfer timeout of
    // 15000 gives 15 s, and a timeout of 0 gives the default of 120 s.
    const QVariant deadline = request.attribute(deadlineAttribute);
    if (deadline.isValid()) {
        return std::chrono::milliseconds(deadline.toLongLong());
    }
    const int inactivity = request.transferTimeout();
    return inactivity > 0 ? std::chrono::milliseconds(inactivity) : defaultExchangeDeadline;
}

std::optional<QByteArray> HttpResponse::header(const QByteArray& name) const
{
    // The first match wins; later headers of the same name are reachable only through `headers`.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

Task<HttpResponse> send(QNetworkAccessManager& manager, HttpRequest request)
{
    // The QPointer turns null if the manager is destroyed before the request starts, and
    // await_ready() then sends nothing.
    return sendThrough(QPointer<QNetworkAccessManager>(&manager), std::move(request));
}

std::unique_ptr<QNetworkAccessManager> makeNetworkManager()
{
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager->setCookieJar(new DiscardingCookieJar(manager.get()));
    manager->setCache(nullptr);
    return manager;
}

QNetworkAccessManager& sharedNetworkManager()
{
    static QPointer<QNetworkAccessManager> manager;
    // The application owns the manager and deletes it with itself. The QPointer then reads null,
    // so a later application in the same process gets a new manager.
    if (!manager) {
        manager = makeNetworkManager().release();
        manager->setParent(QCoreApplication::instance());
    }
    return *manager;
}

} // namespace quorvel
