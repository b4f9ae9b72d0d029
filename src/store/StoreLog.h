#pragma once

#include <QLoggingCategory>

namespace quorvel {

// The library store's messages ("quorvel.store": opening, writing, the errors it publishes) and its sync's
// ("quorvel.sync": passes with the relay). Never a key, a pairing code or a clip's text.
Q_DECLARE_LOGGING_CATEGORY(storeLog)
Q_DECLARE_LOGGING_CATEGORY(syncLog)

} // namespace quorvel
