#include "platform/PowerState.h"

#include "platform/linux/PowerProfiles.h"

#include <QDBusConnection>

namespace quorvel {

Task<bool> isLowPowerMode()
{
    return PowerProfiles(QDBusConnection::systemBus()).powerSaverActive();
}

} // namespace quorvel
