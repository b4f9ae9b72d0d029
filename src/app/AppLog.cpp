/*
 * Defines the appLog category, with debug messages off by default.
 */
#include "app/AppLog.h"

namespace quorvel {

Q_LOGGING_CATEGORY(appLog, "quorvel.app", QtInfoMsg)

} // namespace quorvel
