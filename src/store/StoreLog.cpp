/*
 * Defines both logging categories, with debug messages off by default.
 */
#include "store/StoreLog.h"

namespace quorvel {

Q_LOGGING_CATEGORY(storeLog, "quorvel.store", QtInfoMsg)
Q_LOGGING_CATEGORY(syncLog, "quorvel.sync", QtInfoMsg)

} // namespace quorvel
