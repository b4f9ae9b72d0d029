#include "platform/linux/LogindSessionMonitor.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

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
    findSession();
}

void LogindSessionMonitor::findSession()
{
    auto call = QDBusMessage::createMethodCall(m_service, managerPath, managerInterface,
                                               QStringLiteral("GetSessionByPID"));
    call << static_cast<quint32>(QCoreApplication::applicationPid());
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *finished;
        // A process outside any session (started by a service manager) has nothing to follow but sleep.
        if (reply.isValid()) {
            followSession(reply.value().path());
        }
    });
}

void LogindSessionMonitor::followSession(const QString& path)
{
    m_sessionPath = path;
    m_bus.connect(m_service, path, sessionInterface, QStringLiteral("Lock"), this, SLOT(onLock()));
    m_bus.connect(m_service, path, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    emit sessionFound();
}

void LogindSessionMonitor::onPrepareForSleep(bool starting)
{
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
    if (active != changed.cend() && !active->toBool()) {
        emit sessionResigned();
    }
}

} // namespace quorvel
