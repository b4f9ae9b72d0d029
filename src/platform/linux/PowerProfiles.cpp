#include "platform/linux/PowerProfiles.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace quorvel {

PowerProfiles::PowerProfiles(QDBusConnection bus, std::chrono::milliseconds timeout)
    : m_bus(std::move(bus)), m_timeout(timeout)
{
}

std::optional<QString> PowerProfiles::activeProfile() const
{
    if (!m_bus.isConnected()) {
        return std::nullopt;
    }
    if (auto profile = activeProfile(QStringLiteral("org.freedesktop.UPower.PowerProfiles"),
                                     QStringLiteral("/org/freedesktop/UPower/PowerProfiles"))) {
        return profile;
    }
    return activeProfile(QStringLiteral("net.hadess.PowerProfiles"),
                         QStringLiteral("/net/hadess/PowerProfiles"));
}

bool PowerProfiles::powerSaverActive() const
{
    return activeProfile() == QStringLiteral("power-saver");
}

std::optional<QString> PowerProfiles::activeProfile(const QString& service, const QString& path) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << service << QStringLiteral("ActiveProfile");
    // Asking must never start a daemon that is not running: that could take far longer than a glance.
    call.setAutoStartService(false);
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, static_cast<int>(m_timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        return std::nullopt;
    }
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString();
}

} // namespace quorvel
