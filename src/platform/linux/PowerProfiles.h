#pragma once

#include "platform/PowerState.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"

#include <QDBusConnection>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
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

// The desktop's power state: power saving while the daemon runs its "power-saver" profile. Follows the
// daemon's PropertiesChanged signal under either name, so that a change of profile is heard without asking.
class ProfilesPowerState : public PowerState {
    Q_OBJECT

public:
    // `bus` is the system bus in the program; tests pass a private bus with a stand-in for the daemon.
    explicit ProfilesPowerState(QDBusConnection bus = QDBusConnection::systemBus(),
                                QObject* parent = nullptr);

    Task<bool> isLowPowerMode() override;

private slots:
    void onPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                             const QStringList& invalidated);

private:
    static Task<void> askAgain(QPointer<ProfilesPowerState> self, QDBusConnection bus);

    QDBusConnection m_bus;
    TaskScope m_tasks;
};

} // namespace quorvel
