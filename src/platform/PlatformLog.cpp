/*
 * Defines the logging category; its debug messages are off by default.
 */
#include "platform/PlatformLog.h"

namespace quorvel {

Q_LOGGING_CATEGORY(platformLog, "quorvel.platform", QtInfoMsg)

} // namespace quorvel
