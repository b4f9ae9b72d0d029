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

} // namespace quorvel
