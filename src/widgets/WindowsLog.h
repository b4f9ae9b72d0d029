#pragma once

#include <QLoggingCategory>

namespace quorvel {

// The windows' messages ("quorvel.windows"): failures that a window shows in its own message line. Never a
// clip's text, a key or a code the user typed.
Q_DECLARE_LOGGING_CATEGORY(windowsLog)

} // namespace quorvel
