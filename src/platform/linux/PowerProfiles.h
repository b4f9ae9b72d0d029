#pragma once

#include <QDBusConnection>
#include <QString>
#include <chrono>
#include <optional>

namespace quorvel {

// The power-profiles daemon, asked over D-Bus for its active profile. It is known under two names: its
// original one and the one it took when it joined UPower.
class PowerProfiles {
public:
    explicit PowerProfiles(QDBusConnection bus,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(250));

    // The active profile ("power-saver", "balanced", "performance"), or nothing when no daemon answers.
    std::optional<QString> activeProfile() const;
    bool powerSaverActive() const;

private:
    std::optional<QString> activeProfile(const QString& service, const QString& path) const;

    QDBusConnection m_bus;
    std::chrono::milliseconds m_timeout;
};

} // namespace quorvel
