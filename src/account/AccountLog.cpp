/*
 * Defines the account log category, with debug messages off by default.
 */
#include "account/AccountLog.h"

namespace quorvel {

Q_LOGGING_CATEGORY(accountLog, "quorvel.account", QtInfoMsg)

} // namespace quorvel
