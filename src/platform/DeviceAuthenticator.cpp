/*
 * Turns each failure reason into a fixed sentence for the UserFacingError base, while the error
 * keeps the reason itself for callers to branch on.
 */
#include "platform/DeviceAuthenticator.h"

namespace quorvel {

namespace {

QString sentenceFor(DeviceAuthenticationError::Reason reason)
{
    switch (reason) {
    case DeviceAuthenticationError::Reason::Cancelled:
        return QStringLiteral("Authentication was cancelled.");
    case DeviceAuthenticationError::Reason::Failed:
        return QStringLiteral("Authentication failed.");
    case DeviceAuthenticationError::Reason::Unavailable:
        return QStringLiteral("Authentication is unavailable on this device.");
    case DeviceAuthenticationError::Reason::Invalidated:
        // Leaves the switch for the final return, which also covers a value outside the
        // enumerators.
        break;
    }
    return QStringLiteral("Authentication was withdrawn.");
}

} // namespace

DeviceAuthenticationError::DeviceAuthenticationError(Reason reason)
    : UserFacingError(sentenceFor(reason)), m_reason(reason)
{
}

} // namespace quorvel
