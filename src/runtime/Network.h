#pragma once

#include "runtime/Task.h"
#include "runtime/UserFacingError.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>

#include <memory>
#include <optional>

namespace quorvel {

// One HTTP exchange; converts from a QNetworkRequest (a GET). A constructor, not an aggregate, on purpose:
// see the GCC note in Task.h.
struct HttpRequest {
    HttpRequest(QNetworkRequest request = {}, QByteArray method = "GET",
                std::optional<QByteArray> body = std::nullopt,
                std::optional<qint64> maxResponseBytes = std::nullopt)
        : request(std::move(request)), method(std::move(method)), body(std::move(body)),
          maxResponseBytes(maxResponseBytes)
    {
    }

    // Its transfer timeout (QNetworkRequest::setTransferTimeout) is the inactivity timeout.
    QNetworkRequest request;
    QByteArray method;
    std::optional<QByteArray> body;
    // A longer answer body is refused with ResponseTooLargeError.
    std::optional<qint64> maxResponseBytes;
};

struct HttpResponse {
    std::optional<int> status; // always set on a response that send() returns
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The value of the first header named `name` (case-insensitive), if any.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// The exchange failed below HTTP: no answer, or an answer cut off (refused, host not found, timed out, TLS
// failure, connection lost, aborted). The sentence is Qt's error text.
class TransportError : public UserFacingError {
public:
    TransportError(const QString& text, QNetworkReply::NetworkError code, bool cancelled)
        : UserFacingError(text), m_code(code), m_cancelled(cancelled)
    {
    }
    QNetworkReply::NetworkError code() const noexcept { return m_code; }
    // The reply was aborted because the awaiting task was cancelled.
    bool isCancellation() const noexcept { return m_cancelled; }

private:
    QNetworkReply::NetworkError m_code;
    bool m_cancelled;
};

// The server's answer grew beyond HttpRequest::maxResponseBytes; the reply was aborted.
class ResponseTooLargeError : public UserFacingError {
public:
    explicit ResponseTooLargeError(qint64 limit)
        : UserFacingError(
              QStringLiteral("The server's answer was larger than the allowed %1 bytes.").arg(limit))
    {
    }
};

// Whether `error` is the end of cancelled work rather than a failure: a CancellationError, or the
// TransportError of a reply aborted because its task was cancelled. Such an end is never shown to the user.
bool isCancellationError(std::exception_ptr error);

// Sends `request` through `manager` and resumes with the answer. Any answer with an HTTP status is a response
// (4xx and 5xx included, and 3xx: redirects are not followed); no cookies are sent or kept and no cache is
// used; TLS peers are always verified. Only http and https URLs are sent.
//
// Cancelling the awaiting task aborts the reply, which surfaces as a TransportError whose isCancellation() is
// true (a task already cancelled when the exchange starts sends nothing and throws the same). Await it from
// the main thread; the manager lives there too. A manager destroyed meanwhile ends the exchange with a
// TransportError.
Task<HttpResponse> send(QNetworkAccessManager& manager, HttpRequest request);

// A manager set up for send(): manual redirects, a cookie jar that keeps nothing, no cache.
std::unique_ptr<QNetworkAccessManager> makeNetworkManager();

// The process's manager for send(), made on first use on the main thread and owned by the application
// object, so every service shares its connections.
QNetworkAccessManager& sharedNetworkManager();

} // namespace quorvel
