#pragma once

#include <QLoggingCategory>

namespace quorvel {

// The transfer client's messages ("quorvel.transfers"): requests the service refused. Never a token, a file
// key or a file's content.
Q_DECLARE_LOGGING_CATEGORY(transfersLog)

} // namespace quorvel
