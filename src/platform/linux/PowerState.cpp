/*
 * Answers whether the desktop is saving power by asking the power-profiles daemon on the system
 * bus anew at each call, with no answer kept in between.
 */
#include "platform/PowerState.h"

#include "platform/linux/PowerProfiles.h"

#include <QDBusConnection>

namespace quorvel {

namespace {

class ProfilesPowerState : public PowerState {
public:
    Task<bool> isLowPowerMode() override
    {
        return PowerProfiles(QDBusConnection::systemBus()).powerSaverActive();
    }
};

} // namespace

std::shared_ptr<PowerState> systemPowerState()
{
    return std::make_shared<ProfilesPowerState>();
}

Task<bool> isLowPowerMode()
{
    return PowerProfiles(QDBusConnection::systemBus()).powerSaverActive();
}

} // namespace quorvel
