#pragma once

#include <QLoggingCategory>

namespace quorvel {

// The platform's messages ("quorvel.platform"): the preferences file, the desktop services. Never a secret
// read from or written to the secret store.
Q_DECLARE_LOGGING_CATEGORY(platformLog)

} // namespace quorvel
