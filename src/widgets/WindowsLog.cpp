#include "widgets/WindowsLog.h"

namespace quorvel {

// Info and above are logged by default; debug messages need a logging rule.
Q_LOGGING_CATEGORY(windowsLog, "quorvel.windows", QtInfoMsg)

} // namespace quorvel
