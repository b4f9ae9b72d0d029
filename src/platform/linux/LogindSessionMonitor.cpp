/*
 * Turns D-Bus signals from the login manager into aboutToSleep and sessionResigned. The
 * constructor subscribes to the sleep signal at once and spawns findSession(), which asks for the
 * session of this process and, given a usable reply, has followSession() subscribe to that
 * session's own signals. Until then only sleep is reported.
 */
#include "platform/linux/LogindSessionMonitor.h"

#include "runtime/QtAwaiters.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>

namespace quorvel {

namespace {

const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

LogindSessionMonitor::LogindSessionMonitor(QDBusConnection bus, QString service, QObject* parent)
    : SessionMonitor(parent), m_bus(std::move(bus)), m_service(std::move(service))
{
    m_bus.connect(m_service, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
                  SLOT(onPrepareForSleep(bool)));
    m_tasks.spawn(findSession(this, m_bus, m_service));
}

// Static, with its arguments held by value in the coroutine frame: the monitor may be destroyed
// during the await, so it is reached only through `self`, tested after resuming.
Task<void> LogindSessionMonitor::findSession(QPointer<LogindSessionMonitor> self, QDBusConnection bus,
                                             QString service)
{
    auto call = QDBusMessage::createMethodCall(service, managerPath, managerInterface,
                                               QStringLiteral("GetSessionByPID"));
    // The method takes an unsigned 32-bit argument, while applicationPid() returns 64 bits;
    // without the cast the call's signature would not match.
    call << static_cast<quint32>(QCoreApplication::applicationPid());
    const auto reply = co_await awaitReply(bus.asyncCall(call));
    // A process outside any session (started by a service manager) has nothing to follow but sleep.
    if (!self || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        co_return;
    }
    const auto path = qdbus_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
    if (!path.isEmpty()) {
        self->followSession(path);
    }
}

void LogindSessionMonitor::followSession(const QString& path)
{
    // Stored before sessionFound is emitted, so a connected slot can already read sessionPath().
    m_sessionPath = path;
    m_bus.connect(m_service, path, sessionInterface, QStringLiteral("Lock"), this, SLOT(onLock()));
    m_bus.connect(m_service, path, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    emit sessionFound();
}

void LogindSessionMonitor::onPrepareForSleep(bool starting)
{
    // The signal also comes with false after waking, which is ignored here.
    if (starting) {
        emit aboutToSleep();
    }
}

void LogindSessionMonitor::onLock()
{
    emit sessionResigned();
}

void LogindSessionMonitor::onPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                               const QStringList&)
{
    if (interfaceName != sessionInterface) {
        return;
    }
    const auto active = changed.constFind(QStringLiteral("Active"));
    // The map holds only changed properties, so a missing Active means no news, not inactive.
    if (active != changed.cend() && !active->toBool()) {
        emit sessionResigned();
    }
}

} // namespace quorvel
