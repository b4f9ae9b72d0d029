// Push registration: the body it sends and how every failure is reported.

#include "IntakeTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quorvel {
namespace {

struct Call {
    QString path;
    QByteArray body;
};

Task<QByteArray> answer(bool fail)
{
    if (fail) {
        throw AppError::message(QStringLiteral("The network connection was lost."));
    }
    co_return QByteArray("{}");
}

// A relay transport that keeps what it was asked and answers at once.
RelayTransport recordingTransport(std::shared_ptr<QList<Call>> calls, bool fail)
{
    return [calls, fail](QString path, std::optional<QByteArray> body, Pairing) {
        calls->append({path, body.value_or(QByteArray())});
        return answer(fail);
    };
}

class Push : public IntakeStore {
protected:
    std::shared_ptr<QList<Call>> calls = std::make_shared<QList<Call>>();
    const QString sentence = QStringLiteral("Background sync registration failed. Open the app to retry.");
};

TEST_F(Push, PostsTheDeviceIdPlatformAndToken)
{
    open(makePairing(), recordingTransport(calls, false));
    store->setError(QStringLiteral("earlier"));
    runUntilDone(store->registerPush(QStringLiteral("push-token"), QStringLiteral("linux")));
    ASSERT_EQ(calls->size(), 1);
    EXPECT_EQ(calls->first().path, QStringLiteral("/v1/devices"));
    const QJsonObject body = QJsonDocument::fromJson(calls->first().body).object();
    EXPECT_EQ(body, (QJsonObject{{QStringLiteral("id"), store->deviceID()},
                                 {QStringLiteral("platform"), QStringLiteral("linux")},
                                 {QStringLiteral("token"), QStringLiteral("push-token")}}));
    EXPECT_EQ(store->error(), QStringLiteral("earlier")); // success clears nothing
}

TEST_F(Push, WithoutPairingNothingIsSent)
{
    open(std::nullopt, recordingTransport(calls, false));
    runUntilDone(store->registerPush(QStringLiteral("push-token"), QStringLiteral("linux")));
    EXPECT_TRUE(calls->isEmpty());
    EXPECT_FALSE(store->error());
}

TEST_F(Push, TransportFailuresAndRelayRefusalsGiveOneSentence)
{
    open(makePairing(), recordingTransport(calls, true));
    runUntilDone(store->registerPush(QStringLiteral("push-token"), QStringLiteral("linux")));
    EXPECT_EQ(store->error(), sentence);

    FakeRelay relay;
    relay.start();
    const Pairing pairing = makePairing();
    relay.createRoom(pairing.token);
    relay.failNext(QStringLiteral("/v1/devices"), FakeFault::status(503));
    store.reset();
    open(pairing, fakeRelayTransport(relay));
    runUntilDone(store->registerPush(QStringLiteral("push-token"), QStringLiteral("linux")));
    EXPECT_EQ(relay.callCount(QStringLiteral("/v1/devices")), 1);
    EXPECT_EQ(store->error(), sentence);
    store.reset();
    relay.stop();
}

} // namespace
} // namespace quorvel
