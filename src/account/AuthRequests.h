#pragma once

#include "runtime/Network.h"
#include "runtime/Task.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

namespace quorvel {

// Carries one HTTP exchange; the default one goes over the process's network. Tests route it to a fake
// service on 127.0.0.1.
using AuthTransport = std::function<Task<HttpResponse>(HttpRequest)>;

// The requests of the account: JSON calls to the hosted authentication service and to the project's
// account functions, and the user record behind an access token. Keeps no state beyond its transport;
// copies share it. Await on the main thread, while the AuthRequests lives.
class AuthRequests {
public:
    static constexpr int timeoutMilliseconds = 20000; // longest wait for data before a request fails
    static constexpr qint64 maxAnswerBytes = 4 * 1024 * 1024;

    // An empty transport means there is no network to the auth service: every call fails with its
    // fallback sentence, and nothing is sent.
    explicit AuthRequests(AuthTransport transport = {});
    // The transport over `manager`, which must outlive its requests' start (a request asked for after the
    // manager went fails like one without a transport).
    static AuthTransport over(QNetworkAccessManager& manager);

    // `base` + `route` with `body` as JSON. Resolves to the answer's JSON object (empty when the body is
    // not one) for a 2xx status; throws AppError with the service's "msg", "message" or
    // "error_description" text (the first present key), else defaultCallFailure(); transport failures are
    // rethrown unchanged. A key or token holding a line break or another control character is refused
    // with the default text before anything is sent.
    Task<QJsonObject> call(QString base, QString apiKey, QString route, QJsonObject body,
                           std::optional<QString> access, QByteArray method) const;

    // GET `base` + "/auth/v1/user" under `access`; refusals without text say defaultUserFailure().
    Task<QJsonObject> user(QString base, QString apiKey, QString access) const;

    static QString defaultCallFailure();
    static QString defaultUserFailure();

private:
    static Task<QJsonObject> exchange(AuthTransport transport, HttpRequest request, QString fallback);

    AuthTransport m_transport;
};

} // namespace quorvel
