/*
 * Asks the power-profiles daemon over D-Bus for its active profile and reduces the answer to
 * whether power is being saved. A question runs from askEither, which tries the daemon's names in
 * order, to ask, which sends one Properties.Get and checks the reply's shape. A change signal
 * takes the other path: its own value is used when it carries one, and otherwise the same question
 * is put again before the change is reported.
 */
#include "platform/linux/PowerProfiles.h"

#include "runtime/QtAwaiters.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>
#include <algorithm>
#include <utility>

namespace quorvel {

namespace {

const QString activeProfileName = QStringLiteral("ActiveProfile");
const QString powerSaver = QStringLiteral("power-saver");

// The daemon's names, each with its object path: the interface carries the service's own name.
const std::pair<QString, QString> daemonNames[] = {
    {QStringLiteral("org.freedesktop.UPower.PowerProfiles"),
     QStringLiteral("/org/freedesktop/UPower/PowerProfiles")},
    {QStringLiteral("net.hadess.PowerProfiles"), QStringLiteral("/net/hadess/PowerProfiles")},
};

} // namespace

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
    // An empty optional compares unequal to any string, so a daemon that is missing or does not
    // answer counts as no power saving.
    co_return (co_await std::move(profile)) == powerSaver;
}

Task<std::optional<QString>> PowerProfiles::askEither(QDBusConnection bus, std::chrono::milliseconds timeout)
{
    if (!bus.isConnected()) {
        co_return std::nullopt;
    }
    // The names are tried one after the other, each with the full timeout: with the default of 250
    // ms, two silent names cost about 500 ms. An error or an unusable answer under the first name
    // also leads on to the second.
    for (const auto& [service, path] : daemonNames) {
        auto asked = ask(bus, timeout, service, path);
        if (auto profile = co_await std::move(asked)) {
            co_return profile;
        }
    }
    co_return std::nullopt;
}

Task<std::optional<QString>> PowerProfiles::ask(QDBusConnection bus, std::chrono::milliseconds timeout,
                                                QString service, QString path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Get takes the interface name and then the property name; the service name serves as the
    // interface here.
    call << service << QStringLiteral("ActiveProfile");
    // Asking must never start a daemon that is not running: that could take far longer than a glance.
    call.setAutoStartService(false);
    auto answer = awaitReply(bus.asyncCall(call, static_cast<int>(timeout.count())));
    const QDBusMessage reply = co_await std::move(answer);
    // Failures, a timeout or an unknown service among them, come back as a message of another type
    // rather than as an exception.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        co_return std::nullopt;
    }
    // Get wraps its result in a D-Bus variant, so the inner value has to be taken out before its
    // type can be checked.
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    if (value.typeId() != QMetaType::QString) {
        co_return std::nullopt;
    }
    co_return value.toString();
}

ProfilesPowerState::ProfilesPowerState(QDBusConnection bus, QObject* parent)
    : PowerState(parent), m_bus(std::move(bus))
{
    for (const auto& [service, path] : daemonNames) {
        // The slot is looked up at run time by the text of its signature, so this text has to
        // change together with the declaration of onPropertiesChanged.
        m_bus.connect(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                      QStringLiteral("PropertiesChanged"), this,
                      SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    }
}

Task<bool> ProfilesPowerState::isLowPowerMode()
{
    return PowerProfiles(m_bus).powerSaverActive();
}

void ProfilesPowerState::onPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                             const QStringList& invalidated)
{
    // PropertiesChanged names the interface whose properties changed, and other interfaces on the
    // same object use the same signal.
    const bool ours = std::any_of(std::begin(daemonNames), std::end(daemonNames),
                                  [&](const auto& name) { return name.first == interfaceName; });
    if (!ours) {
        return;
    }
    const auto profile = changed.constFind(activeProfileName);
    if (profile != changed.cend()) {
        emit lowPowerModeChanged(profile->toString() == powerSaver);
    } else if (invalidated.contains(activeProfileName)) {
        m_tasks.spawn(askAgain(QPointer<ProfilesPowerState>(this), m_bus));
    }
}

// The daemon may say only that the profile changed, without its value.
Task<void> ProfilesPowerState::askAgain(QPointer<ProfilesPowerState> self, QDBusConnection bus)
{
    auto ask = PowerProfiles(std::move(bus)).powerSaverActive();
    const bool lowPower = co_await std::move(ask);
    // The object may have been destroyed during the wait; the QPointer is null then and nothing is
    // emitted.
    if (self) {
        emit self->lowPowerModeChanged(lowPower);
    }
}

} // namespace quorvel
