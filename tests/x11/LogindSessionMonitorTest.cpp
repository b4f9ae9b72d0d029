#include "platform/linux/LogindSessionMonitor.h"
#include "support/RunTask.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

const QString service = QStringLiteral("org.quorvel.test.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_37");

// Stands in for systemd-logind on the private session bus: answers GetSessionByPID with one session and
// sends the signals the test asks for, from a connection of its own as the real service would.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    FakeLogind()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-logind")))
    {
        m_bus.registerObject(managerPath, this, QDBusConnection::ExportAllSlots);
        m_bus.registerService(service);
    }
    ~FakeLogind() override
    {
        m_bus.unregisterService(service);
        m_bus.unregisterObject(managerPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
    }

    void prepareForSleep(bool starting)
    {
        send(QDBusMessage::createSignal(managerPath, QStringLiteral("org.freedesktop.login1.Manager"),
                                        QStringLiteral("PrepareForSleep"))
             << starting);
    }
    void lock(const QString& path)
    {
        send(QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.login1.Session"),
                                        QStringLiteral("Lock")));
    }
    void setActive(bool active)
    {
        send(QDBusMessage::createSignal(sessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("PropertiesChanged"))
             << QStringLiteral("org.freedesktop.login1.Session")
             << QVariantMap{{QStringLiteral("Active"), active}} << QStringList());
    }

public slots:
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(sessionPath); }

private:
    void send(const QDBusMessage& message) { m_bus.send(message); }
    QDBusConnection m_bus;
};

class LogindSessionMonitorTest : public ::testing::Test {
protected:
    LogindSessionMonitorTest()
    {
        QObject::connect(&monitor, &SessionMonitor::sessionResigned, [this] { ++resigned; });
        QObject::connect(&monitor, &SessionMonitor::aboutToSleep, [this] { ++sleeps; });
        spinUntil([this] { return !monitor.sessionPath().isEmpty(); });
        // The monitor's match rules travel on its own connection while the fake signals on another: a
        // blocking round trip on the monitor's connection makes the bus apply them before the test signals.
        QDBusConnection::sessionBus().interface()->isServiceRegistered(service);
    }

    FakeLogind logind;
    LogindSessionMonitor monitor{QDBusConnection::sessionBus(), service};
    int resigned = 0;
    int sleeps = 0;
};

TEST_F(LogindSessionMonitorTest, FindsThisProcesssSession)
{
    EXPECT_EQ(monitor.sessionPath(), sessionPath);
}

// Signals from one sender arrive in order: once the last one is seen, every earlier one has been handled.
TEST_F(LogindSessionMonitorTest, ReportsSleepOnlyWhenItStarts)
{
    logind.prepareForSleep(false);
    logind.prepareForSleep(true);
    logind.prepareForSleep(false);
    logind.lock(sessionPath);
    spinUntil([this] { return resigned == 1; });
    EXPECT_EQ(sleeps, 1);
}

TEST_F(LogindSessionMonitorTest, ReportsItsSessionLockedOrInactive)
{
    logind.lock(QStringLiteral("/org/freedesktop/login1/session/other"));
    logind.setActive(true);
    logind.lock(sessionPath);
    logind.setActive(false);
    logind.prepareForSleep(true);
    spinUntil([this] { return sleeps == 1; });
    EXPECT_EQ(resigned, 2);
}

} // namespace
} // namespace quorvel

#include "LogindSessionMonitorTest.moc"
