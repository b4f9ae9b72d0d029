#include "platform/linux/PowerProfiles.h"

#include "runtime/QtAwaiters.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace quorvel {

PowerProfiles::PowerProfiles(QDBusConnection bus, std::chrono::milliseconds timeout)
    : m_bus(std::move(bus)), m_timeout(timeout)
{
}

Task<std::optional<QString>> PowerProfiles::activeProfile() const
{
    return askEither(m_bus, m_timeout);
}

Task<bool> PowerProfiles::powerSaverActive() const
{
    return isPowerSaver(m_bus, m_timeout);
}

Task<bool> PowerProfiles::isPowerSaver(QDBusConnection bus, std::chrono::milliseconds timeout)
{
    auto profile = askEither(std::move(bus), timeout);
    co_return (co_await std::move(profile)) == QStringLiteral("power-saver");
}

Task<std::optional<QString>> PowerProfiles::askEither(QDBusConnection bus, std::chrono::milliseconds timeout)
{
    if (!bus.isConnected()) {
        co_return std::nullopt;
    }
    auto upower = ask(bus, timeout, QStringLiteral("org.freedesktop.UPower.PowerProfiles"),
                      QStringLiteral("/org/freedesktop/UPower/PowerProfiles"));
    if (auto profile = co_await std::move(upower)) {
        co_return profile;
    }
    auto original = ask(bus, timeout, QStringLiteral("net.hadess.PowerProfiles"),
                        QStringLiteral("/net/hadess/PowerProfiles"));
    co_return co_await std::move(original);
}

Task<std::optional<QString>> PowerProfiles::ask(QDBusConnection bus, std::chrono::milliseconds timeout,
                                                QString service, QString path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << service << QStringLiteral("ActiveProfile");
    // Asking must never start a daemon that is not running: that could take far longer than a glance.
    call.setAutoStartService(false);
    auto answer = awaitReply(bus.asyncCall(call, static_cast<int>(timeout.count())));
    const QDBusMessage reply = co_await std::move(answer);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        co_return std::nullopt;
    }
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    if (value.typeId() != QMetaType::QString) {
        co_return std::nullopt;
    }
    co_return value.toString();
}

Task<bool> ProfilesPowerState::isLowPowerMode()
{
    return PowerProfiles(QDBusConnection::systemBus()).powerSaverActive();
}

} // namespace quorvel
