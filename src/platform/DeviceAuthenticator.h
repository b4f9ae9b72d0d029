#pragma once

#include "runtime/Task.h"
#include "runtime/UserFacingError.h"

#include <QString>
#include <memory>

namespace quorvel {

// Why a device-owner check ended without proving the owner.
class DeviceAuthenticationError : public UserFacingError {
public:
    enum class Reason {
        Cancelled,   // the owner dismissed the prompt
        Failed,      // the owner did not prove who they are (wrong password, too many tries)
        Unavailable, // the device could not run the check
        Invalidated, // the check was withdrawn by invalidate()
    };

    explicit DeviceAuthenticationError(Reason reason);
    Reason reason() const noexcept { return m_reason; }

private:
    Reason m_reason;
};

// One device-owner authentication: whether this device can check its owner, the check itself, and the
// withdrawal of a check still running. Make a fresh one for every check; use it on the main thread.
class DeviceAuthenticator {
public:
    virtual ~DeviceAuthenticator() = default;

    // Whether the device has a usable way to check its owner at all.
    virtual bool canEvaluate() = 0;

    // Asks the owner to prove who they are, showing `reason`. True once they did; false when the check ended
    // without a result and without a failure. Throws DeviceAuthenticationError otherwise, and with
    // Invalidated once invalidate() was called, whatever the owner did meanwhile.
    virtual Task<bool> evaluate(QString reason) = 0;

    // Withdraws a prompt that is still showing; a pending or later evaluate() fails with Invalidated.
    virtual void invalidate() = 0;
};

} // namespace quorvel
