#include "account/AuthRequests.h"

#include "platform/PlainExcerpt.h"
#include "records/Json.h"
#include "runtime/AppError.h"

#include <QJsonDocument>
#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace quorvel {

namespace {

// Header values come from outside (a link's token, a typed key): a line break or another control character
// would add headers or split the request, so such a value is never sent.
bool fitsInHeader(const QString& value)
{
    return std::none_of(value.begin(), value.end(),
                        [](QChar c) { return (c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7f; });
}

QNetworkRequest baseRequest(const QString& text, const QString& apiKey, const std::optional<QString>& access,
                            const QString& fallback)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        throw AppError::message(QStringLiteral("That project URL cannot be reached. Check the address."));
    }
    if (!fitsInHeader(apiKey) || (access && !fitsInHeader(*access))) {
        throw AppError::message(fallback);
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(AuthRequests::timeoutMilliseconds);
    request.setRawHeader("apikey", apiKey.toUtf8());
    if (access) {
        request.setRawHeader("Authorization", "Bearer " + access->toUtf8());
    }
    return request;
}

QJsonObject replyObject(const QByteArray& body)
{
    try {
        return parseJson(body).toObject(); // an array reads as an empty object
    } catch (const JsonError&) {
        return {}; // a reply that is not JSON carries no text of the service's own
    }
}

// The service's own text for a refusal: the first of the keys that is present decides.
QString refusalText(const QJsonObject& reply, const QString& fallback)
{
    for (const char* key : {"msg", "message", "error_description"}) {
        const QString name = QString::fromLatin1(key);
        if (reply.contains(name)) {
            const QJsonValue value = reply.value(name);
            return value.isString() ? serverTextExcerpt(value.toString()) : fallback;
        }
    }
    return fallback;
}

} // namespace

AuthRequests::AuthRequests(AuthTransport transport) : m_transport(std::move(transport)) {}

AuthTransport AuthRequests::over(QNetworkAccessManager& manager)
{
    return [held = QPointer<QNetworkAccessManager>(&manager)](HttpRequest request) -> Task<HttpResponse> {
        if (!held) {
            throw AppError::message(defaultCallFailure());
        }
        return send(*held, std::move(request));
    };
}

QString AuthRequests::defaultCallFailure()
{
    return QStringLiteral("Sign-in failed. Check your project settings and account details.");
}

QString AuthRequests::defaultUserFailure()
{
    return QStringLiteral("That email link has expired. Request another one.");
}

Task<QJsonObject> AuthRequests::call(QString base, QString apiKey, QString route, QJsonObject body,
                                     std::optional<QString> access, QByteArray method) const
{
    QNetworkRequest request = baseRequest(base + route, apiKey, access, defaultCallFailure());
    request.setRawHeader("Content-Type", "application/json");
    HttpRequest exchanged(request, method, QJsonDocument(body).toJson(QJsonDocument::Compact),
                          maxAnswerBytes);
    co_return co_await exchange(m_transport, std::move(exchanged), defaultCallFailure());
}

Task<QJsonObject> AuthRequests::user(QString base, QString apiKey, QString access) const
{
    const QNetworkRequest request =
        baseRequest(base + QStringLiteral("/auth/v1/user"), apiKey, access, defaultUserFailure());
    HttpRequest exchanged(request, "GET", std::nullopt, maxAnswerBytes);
    co_return co_await exchange(m_transport, std::move(exchanged), defaultUserFailure());
}

Task<QJsonObject> AuthRequests::exchange(AuthTransport transport, HttpRequest request, QString fallback)
{
    if (!transport) { // no network to the auth service was given: nothing is sent
        throw AppError::message(fallback);
    }
    auto sending = transport(std::move(request));
    const HttpResponse response = co_await std::move(sending);
    const QJsonObject reply = replyObject(response.body);
    const int status = response.status.value_or(0);
    if (status < 200 || status > 299) {
        throw AppError::message(refusalText(reply, fallback));
    }
    co_return reply;
}

} // namespace quorvel
