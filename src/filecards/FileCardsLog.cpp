/*
 * Defines the log category, with debug messages off by default.
 */
#include "filecards/FileCardsLog.h"

namespace quorvel {

Q_LOGGING_CATEGORY(fileCardsLog, "quorvel.filecards", QtInfoMsg)

} // namespace quorvel
