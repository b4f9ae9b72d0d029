#pragma once

#include "records/Pairing.h"
#include "runtime/Task.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace quorvel {

// One exchange with the relay: (path, optional JSON body, pairing) -> the answer's bytes.
using RelayTransport =
    std::function<Task<QByteArray>(QString path, std::optional<QByteArray> body, Pairing config)>;

// Carries every exchange between the store and the relay (a self-hosted relay or a hosted project's
// remote functions, told apart by the pairing).
struct RelayAPI {
    static Task<QByteArray> request(QString path, std::optional<QByteArray> body, Pairing config,
                                    double timeoutSeconds = 90);
    static QString failureMessage(int status, const QByteArray& data);
};

} // namespace quorvel
