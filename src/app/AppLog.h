#pragma once

#include <QLoggingCategory>

namespace quorvel {

// The program's own messages ("quorvel.app"): what start-up opened and how long it took, and failures the
// app's windows show. Never a clip's text, a key or a code.
Q_DECLARE_LOGGING_CATEGORY(appLog)

} // namespace quorvel
