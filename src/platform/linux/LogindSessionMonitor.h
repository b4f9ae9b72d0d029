#pragma once

#include "platform/SessionMonitor.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QPointer>
#include <QVariantMap>

namespace quorvel {

// The session monitor on systemd-logind: the manager's PrepareForSleep(true) before sleep; this process's
// session's Lock signal, and its Active property turning false (another session took the seat). The session
// is looked up asynchronously when the monitor is made; nothing here waits on the bus.
class LogindSessionMonitor : public SessionMonitor {
    Q_OBJECT
public:
    // `bus` is the system bus in the program; tests pass a private bus with a stand-in for logind.
    explicit LogindSessionMonitor(QDBusConnection bus = QDBusConnection::systemBus(),
                                  QString service = QStringLiteral("org.freedesktop.login1"),
                                  QObject* parent = nullptr);

    // The session object once it has been found; empty before (or when this process has no session).
    QString sessionPath() const { return m_sessionPath; }

signals:
    // The session object was found and its signals are followed (for tests and diagnostics).
    void sessionFound();

private slots:
    void onPrepareForSleep(bool starting);
    void onLock();
    void onPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                             const QStringList& invalidated);

private:
    static Task<void> findSession(QPointer<LogindSessionMonitor> self, QDBusConnection bus, QString service);
    void followSession(const QString& path);

    QDBusConnection m_bus;
    QString m_service;
    QString m_sessionPath;
    TaskScope m_tasks;
};

} // namespace quorvel
