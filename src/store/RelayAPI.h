#pragma once

#include "records/Pairing.h"
#include "runtime/Task.h"
#include "store/RelayTransport.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace quorvel {

// Carries every exchange between the store and the relay (a self-hosted relay or a hosted project's
// remote functions, told apart by the pairing).
struct RelayAPI {
    // The most an answer may hold. The relay pages its events by count, not by size, so a page may carry
    // several records of the largest size (36 MiB of JSON, about 48 MiB once sealed as base64); this
    // leaves room for five of them and still keeps a broken or hostile server from filling the memory.
    static constexpr qint64 maxResponseBytes = 256LL * 1024 * 1024;

    // Sends one relay path: as it stands to a self-hosted relay, or mapped onto the hosted project's
    // remote function. Returns the body of a 2xx answer. Throws AppError (refused key, invalid URL, a
    // refusing status, an oversized answer), JsonError (a hosted body that is not JSON) or TransportError
    // (the exchange did not complete; also when the awaiting task is cancelled, which aborts the reply).
    // Await it from the main thread: the one network manager of the process lives there and does its
    // input and output without blocking it.
    static Task<QByteArray> request(QString path, std::optional<QByteArray> body, Pairing config,
                                    double timeoutSeconds = 90);
    // The same with another bound on the answer's size.
    static Task<QByteArray> requestBounded(QString path, std::optional<QByteArray> body, Pairing config,
                                           double timeoutSeconds, qint64 maxBytes);

    // The sentence for a refused answer, from its status and, when its body is a JSON object with a
    // string "code", that code.
    static QString failureMessage(int status, const QByteArray& data);
};

} // namespace quorvel
