/*
 * Turns one relay path with an optional JSON body into an HTTP exchange and returns the answer's
 * body or a readable error. The pairing picks the route: with an API key, the path becomes a
 * remote function call with the token among its JSON parameters; without one, path and body go out
 * unchanged and the token is the bearer credential. URL and headers are built before anything is
 * sent, so a bad key or address fails without network traffic. The answer's status then decides
 * between body and exception. No state is kept between calls.
 */
#include "store/RelayAPI.h"

#include "records/Json.h"
#include "runtime/AppError.h"
#include "runtime/Network.h"

#include <QJsonObject>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace quorvel {

namespace {

// What goes over the wire for one relay path.
struct RelayCall {
    QString path;
    std::optional<QByteArray> body;
};

// The "after" item of an events path; 0 when it is missing, empty or not a decimal integer.
qint64 afterCursor(const QString& path)
{
    // Everything after the first question mark is the query: "/v1/events?after=42&wait=20" gives
    // 42.
    const qsizetype mark = path.indexOf(QLatin1Char('?'));
    if (mark < 0) {
        return 0;
    }
    const QUrlQuery query(path.mid(mark + 1));
    if (!query.hasQueryItem(QStringLiteral("after"))) {
        return 0;
    }
    const QString value = query.queryItemValue(QStringLiteral("after"), QUrl::FullyDecoded);
    // Stricter than toLongLong, which also accepts surrounding white space: " 5" gives 0, while
    // "-5" and "+5" pass.
    static const QRegularExpression decimal(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!decimal.match(value).hasMatch()) {
        return 0;
    }
    bool ok = false;
    const qint64 cursor = value.toLongLong(&ok, 10);
    // Digits beyond the 64-bit range pass the pattern but fail the conversion, so
    // 9223372036854775808 gives 0.
    return ok ? cursor : 0;
}

// An absent body is parsed as empty bytes, so parseJson decides what that means and its JsonError
// passes through to the caller.
QJsonValue parsedBody(const std::optional<QByteArray>& body)
{
    return parseJson(body.value_or(QByteArray()));
}

// The hosted project's remote function for a relay path, with its parameters as the request body.
RelayCall hostedCall(const QString& path, const std::optional<QByteArray>& body, const Pairing& config)
{
    QJsonObject params{{QStringLiteral("p_token"), config.token}};
    QString function;
    // A prefix match, because this path carries its query with it; the paths below must match
    // exactly.
    if (path.startsWith(QLatin1String("/v1/events"))) {
        // The project's function never holds a request open, so "wait" is not passed on.
        function = QStringLiteral("quorvel_events");
        params.insert(QStringLiteral("p_after"), afterCursor(path));
    } else if (path == QLatin1String("/v1/expire")) {
        function = QStringLiteral("quorvel_expire");
        params.insert(QStringLiteral("p_record"), parsedBody(body));
    } else if (path == QLatin1String("/v1/records")) {
        function = QStringLiteral("quorvel_put");
        params.insert(QStringLiteral("p_record"), parsedBody(body));
    } else if (path == QLatin1String("/v1/devices")) {
        function = QStringLiteral("quorvel_device");
        params.insert(QStringLiteral("p_device"), parsedBody(body));
    } else {
        // Any other path ends here with the token as its one parameter; a body given with it is
        // not passed on.
        function = QStringLiteral("quorvel_room");
    }
    // Needs a pairing with an API key; preparedRequest checks that before it calls this.
    const QString& key = *config.apiKey;
    if (!key.startsWith(supabasePublishableKeyPrefix) && !key.startsWith(QLatin1String("eyJ"))) {
        throw AppError::message(QStringLiteral("Use your Supabase publishable key"));
    }
    return {QStringLiteral("/rest/v1/rpc/") + function, encodeJson(params)};
}

QUrl relayUrl(const QString& endpoint, const QString& path)
{
    qsizetype begin = 0;
    qsizetype end = endpoint.size();
    while (begin < end && endpoint[begin] == QLatin1Char('/')) {
        ++begin;
    }
    while (end > begin && endpoint[end - 1] == QLatin1Char('/')) {
        --end;
    }
    const QUrl url(endpoint.mid(begin, end - begin) + path, QUrl::StrictMode);
    if (!url.isValid()) {
        throw AppError::message(QStringLiteral("Invalid relay URL"));
    }
    return url;
}

HttpRequest httpRequest(const RelayCall& call, const Pairing& config, double timeoutSeconds, qint64 maxBytes)
{
    QNetworkRequest request(relayUrl(config.endpoint, call.path));
    // Qt's transfer time-out, like the caller's, counts time without progress; 0 would mean none at all.
    request.setTransferTimeout(static_cast<int>(std::clamp(timeoutSeconds * 1000, 1.0, 24.0 * 3600 * 1000)));
    // A hosted call has its pairing token in the body already, so the headers carry the API key,
    // repeated as bearer for keys of the "eyJ" form.
    if (config.apiKey) {
        request.setRawHeader("apikey", config.apiKey->toUtf8());
        if (config.apiKey->startsWith(QLatin1String("eyJ"))) {
            request.setRawHeader("Authorization", "Bearer " + config.apiKey->toUtf8());
        }
    } else {
        request.setRawHeader("Authorization", "Bearer " + config.token.toUtf8());
    }
    // The body alone chooses the method. Hosted calls have one in every case, so even reading
    // events is a POST there.
    if (!call.body) {
        return HttpRequest(request, "GET", std::nullopt, maxBytes);
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return HttpRequest(request, "POST", call.body, maxBytes);
}

// The three statuses with errors of their own come before the general wording, which would
// otherwise swallow them.
QByteArray answerBytes(const HttpResponse& response)
{
    if (!response.status) {
        throw AppError::message(QStringLiteral("The sync server returned an invalid response. Retry sync."));
    }
    const int status = *response.status;
    if (status == 413) {
        throw AppError::message(QStringLiteral(
            "The server rejected this item size. Update the relay database limits and try again."));
    }
    if (status == 507) {
        throw AppError::capacity();
    }
    if (status == 409) {
        throw AppError::conflict();
    }
    if (status >= 200 && status <= 299) {
        return response.body;
    }
    throw AppError::message(RelayAPI::failureMessage(status, response.body));
}

// Everything before sending: the hosted mapping, the key check, the URL and the headers.
HttpRequest preparedRequest(const QString& path, const std::optional<QByteArray>& body, const Pairing& config,
                            double timeoutSeconds, qint64 maxBytes)
{
    const RelayCall call = config.apiKey ? hostedCall(path, body, config) : RelayCall{path, body};
    return httpRequest(call, config, timeoutSeconds, maxBytes);
}

} // namespace

Task<QByteArray> RelayAPI::request(QString path, std::optional<QByteArray> body, Pairing config,
                                   double timeoutSeconds)
{
    return requestBounded(std::move(path), std::move(body), std::move(config), timeoutSeconds,
                          maxResponseBytes);
}

Task<QByteArray> RelayAPI::requestBounded(QString path, std::optional<QByteArray> body, Pairing config,
                                          double timeoutSeconds, qint64 maxBytes)
{
    // Stays outside the try block: its errors already have their final form and reach the awaiting
    // caller as they are.
    HttpRequest request = preparedRequest(path, body, config, timeoutSeconds, maxBytes);
    HttpResponse response;
    try {
        // Just the size error is reworded here; other failures of the exchange pass through
        // unchanged.
        response = co_await send(sharedNetworkManager(), std::move(request));
    } catch (const ResponseTooLargeError&) {
        throw AppError::message(
            QStringLiteral("The sync server sent an answer that is too large. Retry sync."));
    }
    co_return answerBytes(response);
}

QString RelayAPI::failureMessage(int status, const QByteArray& data)
{
    // Stays null when parsing fails. JSON that is not an object yields an undefined value, so both
    // cases end as no code below.
    QJsonValue codeValue;
    try {
        codeValue = parseJson(data).toObject().value(QLatin1String("code"));
    } catch (const JsonError&) {
        // an answer that is not JSON has no code: the status alone decides
    }
    const std::optional<QString> code =
        codeValue.isString() ? std::optional<QString>(codeValue.toString()) : std::nullopt;

    if (status == 400 && code == QLatin1String("PT400")) {
        return QStringLiteral("The server rejected an encrypted item's size or format. It remains on this "
                              "device; try a smaller image and retry.");
    }
    // Tested before the status ranges, so a 500 with this code reads as a time-out, not as a
    // general server failure.
    if (code == QLatin1String("57014")) {
        return QStringLiteral("The sync server timed out. Your changes are saved locally. Retry sync.");
    }
    if (status == 401 || status == 403) {
        return QStringLiteral(
            "The sync server rejected this device's credentials. Check connection settings.");
    }
    if (status == 429) {
        return QStringLiteral("The sync server is busy. Wait a moment and retry sync.");
    }
    if (status >= 500) {
        return QStringLiteral("The sync server failed (HTTP %1). Your changes are saved locally. Retry sync.")
            .arg(status);
    }
    return QStringLiteral("Sync request failed (HTTP %1). Check connection settings or update the app.")
        .arg(status);
}

} // namespace quorvel
