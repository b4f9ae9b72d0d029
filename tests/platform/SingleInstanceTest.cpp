/*
 * The tests claim a socket in this process and start a helper program as the second instance,
 * which hands its arguments over through that socket. Both the claimed instance and the test share
 * one thread, so waiting is done with spinUntil until the process has ended or the arguments have
 * arrived. What arrives is collected in the fixture, one list per message, and compared whole.
 */
#include "platform/SingleInstance.h"
#include "support/RunTask.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvel {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    QString socketPath() const { return folder.filePath(QStringLiteral("instance.socket")); }

    // Starts the program a second time with `arguments`; returns its exit code.
    int startAgain(const QStringList& arguments)
    {
        QProcess second;
        second.start(QStringLiteral(QUORVEL_FORWARD_TO_INSTANCE), QStringList{socketPath()} + arguments);
        // A blocking wait would keep the first instance, which lives in this thread, from handling
        // its events while the second process runs.
        spinUntil([&] { return second.state() == QProcess::NotRunning; });
        // The exit code means nothing after a crash, so -1 stands for it and cannot pass for the
        // expected 0.
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    // Call this before claim, so that nothing arrives unheard. The instance must not outlive the
    // fixture, because the connected function writes into it.
    void watch(SingleInstance& instance)
    {
        QObject::connect(&instance, &SingleInstance::argumentsReceived,
                         [this](const QStringList& arguments) { received.append(arguments); });
    }

    QTemporaryDir folder;
    QList<QStringList> received;
};

TEST_F(SingleInstanceTest, ASecondStartForwardsItsLinkAndExits)
{
    SingleInstance first(socketPath());
    watch(first);
    ASSERT_EQ(first.claim({}), SingleInstance::Role::Primary);

    // The '#' and '&' must arrive unchanged within a single argument; QProcess uses no shell that
    // would interpret them.
    const QStringList link{QStringLiteral("quorvel://auth/callback#access_token=abc&type=magiclink")};
    EXPECT_EQ(startAgain(link), 0);
    spinUntil([this] { return !received.isEmpty(); });
    EXPECT_EQ(received, QList<QStringList>{link});

    // A start without arguments is still reported, as an empty list, so the count goes from 1 to
    // 2.
    EXPECT_EQ(startAgain({}), 0);
    spinUntil([this] { return received.size() == 2; });
    EXPECT_EQ(received.last(), QStringList());
}

TEST_F(SingleInstanceTest, OnlyTheUserMayReachTheSocket)
{
    SingleInstance first(socketPath());
    ASSERT_EQ(first.claim({}), SingleInstance::Role::Primary);
    const QFileInfo socket(socketPath());
    EXPECT_EQ(socket.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedInstanceIsTakenOver)
{
    // A bound socket file with nobody listening, as an instance that was killed leaves it.
    const auto path = socketPath().toUtf8();
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero is not copied; it comes from the zeroed structure, so the path must be
    // shorter than sun_path.
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(descriptor);
    // Closing the descriptor does not remove the file that bind created, which is the state this
    // test needs.
    ASSERT_TRUE(QFileInfo::exists(socketPath()));

    SingleInstance instance(socketPath());
    watch(instance);
    EXPECT_EQ(instance.claim({}), SingleInstance::Role::Primary);
    // Being told it is primary is not enough: a delivered link shows that the instance really
    // listens on the path again.
    EXPECT_EQ(startAgain({QStringLiteral("quorvel://auth/callback")}), 0);
    spinUntil([this] { return received.size() == 1; });
}

TEST_F(SingleInstanceTest, GarbageAndOversizedMessagesAreDropped)
{
    SingleInstance first(socketPath());
    watch(first);
    ASSERT_EQ(first.claim({}), SingleInstance::Role::Primary);

    // One is not JSON, one is valid JSON but holds numbers instead of texts, and one is 102400
    // bytes of opening brackets.
    for (const auto& message : {QByteArray("not json"), QByteArray("[1, 2]"), QByteArray(100 * 1024, '[')}) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        ASSERT_TRUE(socket.waitForConnected());
        socket.write(message);
        ASSERT_TRUE(socket.waitForBytesWritten());
        socket.disconnectFromServer();
    }
    // The bad messages were all sent and closed before the good one: only the good one comes through.
    EXPECT_EQ(startAgain({QStringLiteral("last")}), 0);
    spinUntil([this] { return !received.isEmpty(); });
    // Comparing the whole list also rules out a bad message reported as an empty list.
    EXPECT_EQ(received, QList<QStringList>{{QStringLiteral("last")}});
}

} // namespace
} // namespace quorvel
