#pragma once

#include "runtime/Task.h"

#include <QString>
#include <functional>

namespace quorvel {

// Revokes every file transfer of the account behind an access token (the transfer client's revokeAll);
// throws when the transfer service refuses.
using TransferRevoker = std::function<Task<void>(QString access)>;

// The transfer client registers its revocation here at start-up; account deletion calls it.
void setTransferRevoker(TransferRevoker revoker);

// The registered revocation. Until one is registered it refuses, so that an account on the built-in
// project is never deleted with its transfers still shared.
TransferRevoker transferRevoker();

} // namespace quorvel
