#pragma once

#include <QLoggingCategory>

namespace quorvel {

// The account's messages ("quorvel.account"): failed sign-in, recovery and sign-out flows. Never a password,
// a token, a recovery code or a key.
Q_DECLARE_LOGGING_CATEGORY(accountLog)

} // namespace quorvel
