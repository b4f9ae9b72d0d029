/*
 * Keeps one process-wide revoker, which setTransferRevoker() replaces and transferRevoker() hands
 * out as a copy, with a refusing one in its place while none is set.
 */
#include "account/TransferRevocation.h"

#include "runtime/AppError.h"

namespace quorvel {

namespace {

TransferRevoker& registered()
{
    static TransferRevoker revoker;
    return revoker;
}

Task<void> refuseRevocation(QString)
{
    throw AppError::message(
        QStringLiteral("Could not revoke file transfers. Try deleting your account again."));
    // Never reached, but it makes this function a coroutine, so the exception is held by the Task.
    co_return;
}

} // namespace

void setTransferRevoker(TransferRevoker revoker)
{
    registered() = std::move(revoker);
}

TransferRevoker transferRevoker()
{
    return registered() ? registered() : TransferRevoker(refuseRevocation);
}

} // namespace quorvel
