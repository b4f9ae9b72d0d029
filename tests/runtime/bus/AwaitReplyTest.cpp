// The D-Bus awaiter against a real bus: ctest runs this test under dbus-run-session, on a private session
// bus of its own.

#include "runtime/AppError.h"
#include "runtime/QtAwaiters.h"
#include "support/RunTask.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(AwaitReplyTest, AnAsynchronousBusCallResumesWithItsReplyOrError)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "no session bus: run this test through ctest (dbus-run-session)";
    auto ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    const QDBusMessage reply = runUntilDone(awaitReply(bus.asyncCall(ping)));
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(reply.arguments().value(0).toString().isEmpty());

    auto unknown = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NoSuch"));
    EXPECT_EQ(runUntilDone(awaitReply(bus.asyncCall(unknown))).type(), QDBusMessage::ErrorMessage);
}

} // namespace
} // namespace quorvel
