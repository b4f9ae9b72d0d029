#pragma once

#include "platform/PowerState.h"
#include "runtime/Task.h"

#include <QDBusConnection>
#include <QString>
#include <chrono>
#include <optional>

namespace quorvel {

// The power-profiles daemon, asked over D-Bus for its active profile. It is known under two names: its
// original one and the one it took when it joined UPower. The calls are asynchronous; the Tasks keep copies
// of what they need, so they may outlive this object.
class PowerProfiles {
public:
    explicit PowerProfiles(QDBusConnection bus,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(250));

    // The active profile ("power-saver", "balanced", "performance"), or nothing when no daemon answers.
    Task<std::optional<QString>> activeProfile() const;
    Task<bool> powerSaverActive() const;

private:
    static Task<std::optional<QString>> askEither(QDBusConnection bus, std::chrono::milliseconds timeout);
    static Task<bool> isPowerSaver(QDBusConnection bus, std::chrono::milliseconds timeout);
    static Task<std::optional<QString>> ask(QDBusConnection bus, std::chrono::milliseconds timeout,
                                            QString service, QString path);

    QDBusConnection m_bus;
    std::chrono::milliseconds m_timeout;
};

// The desktop's power state: power saving while the daemon on the system bus runs its "power-saver" profile.
class ProfilesPowerState : public PowerState {
public:
    Task<bool> isLowPowerMode() override;
};

} // namespace quorvel
