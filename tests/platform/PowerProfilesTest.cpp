/*
 * Checks how the power profile is read and followed over D-Bus. The fixture starts a private bus,
 * and serve() puts a fake daemon on it under either of two names. The tests then ask through a
 * second connection, or listen for change signals. The connections are kept by Qt under fixed
 * names, so they have to be dropped before the next bus or daemon is used.
 */
#include "platform/linux/PowerProfiles.h"

#include "support/RunTask.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace quorvel;

namespace {

// The daemon's object under its original name, answering property reads from its own thread.
class FakeProfilesObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.hadess.PowerProfiles")
    Q_PROPERTY(QString ActiveProfile READ activeProfile)

public:
    // The profile is set here and has no setter, so the service thread can read it without a lock.
    explicit FakeProfilesObject(QString profile) : m_profile(std::move(profile)) {}
    QString activeProfile() const { return m_profile; }

private:
    QString m_profile;
};

// The same daemon under the name it took when it joined UPower.
class FakeUPowerProfilesObject : public FakeProfilesObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower.PowerProfiles")

public:
    using FakeProfilesObject::FakeProfilesObject;
};

// A private message bus, so that the test neither needs nor disturbs the machine's system bus.
class PowerProfilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        // With --nofork the daemon stays a child of this process, so TearDown can kill it;
        // --print-address makes it write the address clients need to its standard output.
        m_bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                             QStringLiteral("--print-address")});
        ASSERT_TRUE(m_bus.waitForStarted());
        ASSERT_TRUE(m_bus.waitForReadyRead(5000));
        // The address ends with a line break, which would not be part of a valid address.
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        m_serviceThread.start();
    }

    // GoogleTest calls this even when SetUp skipped or failed, so each step also has to work when
    // the bus or the thread was never started.
    void TearDown() override
    {
        m_object.reset();
        // connectToBus returns an existing connection when the name is already known. Without this
        // the next test would get the connection to a bus that is gone.
        QDBusConnection::disconnectFromBus(QStringLiteral("profiles-service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("profiles-client"));
        m_serviceThread.quit();
        // A QThread must not be destroyed while it is still running, so the end of its event loop
        // is awaited.
        m_serviceThread.wait();
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.kill();
            m_bus.waitForFinished();
        }
    }

    // Puts a fake daemon with the given profile on the bus. Tests call it before they ask, and at
    // most one object is held at a time.
    void serve(const QString& name, const QString& path, const QString& profile)
    {
        QDBusConnection service =
            QDBusConnection::connectToBus(m_address, QStringLiteral("profiles-service"));
        ASSERT_TRUE(service.isConnected());
        // The interface name is fixed in each class by Q_CLASSINFO, so the service name decides
        // which class is needed.
        if (name.startsWith(QLatin1String("org.freedesktop.UPower"))) {
            m_object = std::make_unique<FakeUPowerProfilesObject>(profile);
        } else {
            m_object = std::make_unique<FakeProfilesObject>(profile);
        }
        m_object->moveToThread(&m_serviceThread);
        // The object is registered before the name, so whoever sees the service on the bus also
        // finds its object.
        ASSERT_TRUE(service.registerObject(path, m_object.get(), QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(service.registerService(name));
    }

    PowerProfiles client() const
    {
        // Repeated calls share one connection, because connectToBus finds it by its name.
        return PowerProfiles(QDBusConnection::connectToBus(m_address, QStringLiteral("profiles-client")));
    }

    QProcess m_bus;
    QString m_address;
    QThread m_serviceThread;
    std::unique_ptr<FakeProfilesObject> m_object;
};

} // namespace

TEST_F(PowerProfilesTest, PowerSaverProfileMeansLowPower)
{
    serve(QStringLiteral("net.hadess.PowerProfiles"), QStringLiteral("/net/hadess/PowerProfiles"),
          QStringLiteral("power-saver"));
    // The temporary client lives until the end of the full expression, and so until runUntilDone
    // has returned.
    EXPECT_EQ(runUntilDone(client().activeProfile()), QStringLiteral("power-saver"));
    EXPECT_TRUE(runUntilDone(client().powerSaverActive()));
}

TEST_F(PowerProfilesTest, DaemonUnderItsUPowerNameIsAskedToo)
{
    // The older name is not on the bus here, so the answer can only come from asking under this
    // one.
    serve(QStringLiteral("org.freedesktop.UPower.PowerProfiles"),
          QStringLiteral("/org/freedesktop/UPower/PowerProfiles"), QStringLiteral("power-saver"));
    EXPECT_TRUE(runUntilDone(client().powerSaverActive()));
}

TEST_F(PowerProfilesTest, OtherProfilesAreNotLowPower)
{
    serve(QStringLiteral("net.hadess.PowerProfiles"), QStringLiteral("/net/hadess/PowerProfiles"),
          QStringLiteral("balanced"));
    EXPECT_FALSE(runUntilDone(client().powerSaverActive()));
}

TEST_F(PowerProfilesTest, NoDaemonOrNoBusIsNotLowPower)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // serve() was not called, so the bus runs but nobody owns either name. An unknown profile is
    // nullopt rather than an error.
    EXPECT_EQ(runUntilDone(client().activeProfile()), std::nullopt);
    EXPECT_LT(elapsed.elapsed(), 2000); // an absent name is answered at once, not waited for

    // Constructing a QDBusConnection from an unknown name gives a disconnected one, which stands
    // for a machine without a bus.
    EXPECT_FALSE(
        runUntilDone(PowerProfiles(QDBusConnection(QStringLiteral("never-connected"))).powerSaverActive()));
}

// The daemon announces a new profile with its value, or only that it changed; a signal of another
// interface says nothing about the profile. Signals of one sender arrive in order, so once the last one is
// heard every earlier one has been handled.
TEST_F(PowerProfilesTest, ProfileChangesAreHeardWithoutAsking)
{
    const struct {
        const char* name;
        QString service;
        QString path;
    } daemons[] = {
        {"original name", QStringLiteral("net.hadess.PowerProfiles"),
         QStringLiteral("/net/hadess/PowerProfiles")},
        {"UPower name", QStringLiteral("org.freedesktop.UPower.PowerProfiles"),
         QStringLiteral("/org/freedesktop/UPower/PowerProfiles")},
    };
    for (const auto& daemon : daemons) {
        SCOPED_TRACE(daemon.name);
        serve(daemon.service, daemon.path, QStringLiteral("power-saver"));
        ProfilesPowerState state(QDBusConnection::connectToBus(m_address, QStringLiteral("profiles-client")));
        QList<bool> heard;
        QObject::connect(&state, &PowerState::lowPowerModeChanged, [&](bool low) { heard.append(low); });
        // One question answered: the subscription, sent before it, is in place at the bus.
        EXPECT_TRUE(runUntilDone(state.isLowPowerMode()));

        // Looks up the connection that serve() opened. The signals have to come from it, since it
        // owns the daemon's name.
        QDBusConnection service = QDBusConnection(QStringLiteral("profiles-service"));
        const auto announce = [&](const QString& interface, const QVariantMap& changed,
                                  const QStringList& invalidated) {
            service.send(QDBusMessage::createSignal(daemon.path,
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("PropertiesChanged"))
                         << interface << changed << invalidated);
        };
        const QVariantMap balanced{{QStringLiteral("ActiveProfile"), QStringLiteral("balanced")}};
        const QVariantMap saver{{QStringLiteral("ActiveProfile"), QStringLiteral("power-saver")}};
        // These four signals should give three notices: false for balanced, nothing for the
        // foreign interface, true for power-saver, and true again once the new question is
        // answered.
        announce(daemon.service, balanced, {});
        announce(QStringLiteral("org.freedesktop.UPower"), saver, {});
        announce(daemon.service, saver, {});
        // The map of changed values is empty and the property is only listed as invalidated, so
        // the new profile has to be read from the daemon.
        announce(daemon.service, {}, {QStringLiteral("ActiveProfile")}); // asked again: still power-saver
        spinUntil([&] { return heard.size() == 3; });
        EXPECT_EQ(heard, (QList<bool>{false, true, true}));

        // The next pass uses the same connection names. Without this, connectToBus would hand back
        // the old service connection, which still owns the previous daemon's name.
        m_object.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("profiles-service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("profiles-client"));
    }
}

#include "PowerProfilesTest.moc"
