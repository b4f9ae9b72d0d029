/*
 * Defines the transfer logging category, with debug messages off by default.
 */
#include "transfers/TransfersLog.h"

namespace quorvel {

Q_LOGGING_CATEGORY(transfersLog, "quorvel.transfers", QtInfoMsg)

} // namespace quorvel
