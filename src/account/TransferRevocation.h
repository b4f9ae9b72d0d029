#pragma once

#include "runtime/Task.h"

#include <QString>
#include <functional>

namespace quorvel {

// Revokes every file transfer of the account behind an access token (the transfer client's revokeAll at
// the configured service); throws when the transfer service refuses. The composition root hands it to the
// account (UserAccount::Environment::revokeTransfers); an account given none refuses to delete itself on the
// built-in project, so that it is never deleted with its transfers still shared.
using TransferRevoker = std::function<Task<void>(QString access)>;

} // namespace quorvel
