#pragma once

// Helpers of the store tests: stores over temporary folders, pairings, and a relay transport that talks to
// the fake relay on 127.0.0.1 in either relay kind.

#include "fakes/FakeRelay.h"
#include "records/Pairing.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Detached.h"
#include "store/ClipboardStore.h"
#include "store/RelayAPI.h"
#include "store/SyncCodec.h"
#include "support/RunTask.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <httplib.h>

#include <memory>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace quorvel {

inline Pairing makePairing(bool hosted = false)
{
    Pairing pairing{QStringLiteral("https://relay.example.test"), VaultCrypto::randomKey(),
                    VaultCrypto::randomKey(), std::nullopt};
    if (hosted) {
        pairing.apiKey = FakeRelay::defaultApiKey();
    }
    return pairing;
}

// The relay path and body in the hosted project's form.
inline std::pair<QString, QByteArray> hostedCall(const QString& path, const std::optional<QByteArray>& body,
                                                 const Pairing& config)
{
    QJsonObject params{{QStringLiteral("p_token"), config.token}};
    QString function = QStringLiteral("quorvel_room");
    if (path.startsWith(QLatin1String("/v1/events"))) {
        function = QStringLiteral("quorvel_events");
        const QUrlQuery query(path.section(QLatin1Char('?'), 1));
        params.insert(QStringLiteral("p_after"), query.queryItemValue(QStringLiteral("after")).toLongLong());
    } else if (path == QLatin1String("/v1/records") || path == QLatin1String("/v1/expire")) {
        function = path.endsWith(QLatin1String("records")) ? QStringLiteral("quorvel_put")
                                                           : QStringLiteral("quorvel_expire");
        params.insert(QStringLiteral("p_record"), QJsonDocument::fromJson(*body).object());
    }
    return {QStringLiteral("/rest/v1/rpc/") + function, QJsonDocument(params).toJson(QJsonDocument::Compact)};
}

// One blocking exchange with the fake relay, answered as the relay transport answers.
inline QByteArray exchange(int port, QString path, std::optional<QByteArray> body, Pairing config)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    httplib::Headers headers;
    if (config.apiKey) {
        auto [rpcPath, rpcBody] = hostedCall(path, body, config);
        path = rpcPath;
        body = rpcBody;
        headers.emplace("apikey", config.apiKey->toStdString());
    } else {
        headers.emplace("Authorization", "Bearer " + config.token.toStdString());
    }
    const std::string target = path.toStdString();
    auto result = body ? client.Post(target, headers, body->toStdString(), "application/json")
                       : client.Get(target, headers);
    if (!result) {
        throw AppError::message(QStringLiteral("The network connection was lost."));
    }
    const QByteArray answer = QByteArray::fromStdString(result->body);
    switch (result->status) {
    case 409:
        throw AppError::conflict();
    case 507:
        throw AppError::capacity();
    default:
        break;
    }
    if (result->status < 200 || result->status > 299) {
        throw AppError::message(RelayAPI::failureMessage(result->status, answer));
    }
    return answer;
}

// A transport that sends every relay call to the fake relay, whatever the pairing's endpoint says.
inline RelayTransport fakeRelayTransport(const FakeRelay& relay)
{
    const int port = relay.port();
    return [port](QString path, std::optional<QByteArray> body, Pairing config) -> Task<QByteArray> {
        return detached(Priority::Utility,
                        [port, path, body, config] { return exchange(port, path, body, config); });
    };
}

// Lets tests reach the library state directly, to damage it or to look inside.
class ClipboardStoreTestAccess {
public:
    static Snapshot& snapshot(ClipboardStore& store) { return store.m_snapshot; }
    static void save(ClipboardStore& store) { store.save(); }
    static void enqueue(ClipboardStore& store, const Clip& record, std::optional<qint64> expectedSeq)
    {
        store.enqueue(record, expectedSeq);
    }
};

// Spins the event loop until the store has no sync pass running (passes started by edits included).
inline void waitUntilIdle(ClipboardStore& store)
{
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    while ((store.busy()) && timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
}

// One device: its own folder, disk key and store, paired to a shared relay.
struct Device {
    QTemporaryDir folder;
    QString diskKey = VaultCrypto::randomKey();
    std::unique_ptr<ClipboardStore> store;

    Device(std::optional<Pairing> pairing, RelayTransport transport)
    {
        store = std::make_unique<ClipboardStore>(folder.path(), diskKey, pairing, nullptr, transport);
    }

    // A fresh store over the same folder and key, as after a restart.
    std::unique_ptr<ClipboardStore> reopen(std::optional<Pairing> pairing = std::nullopt) const
    {
        return std::make_unique<ClipboardStore>(folder.path(), diskKey, pairing, nullptr, nullptr);
    }

    // An edit whose own background sync pass does nothing, so that the test decides when it goes out.
    bool quietUpdate(const Clip& record, std::optional<qint64> expectedSeq = std::nullopt)
    {
        waitUntilIdle(*store);
        const bool paused = store->paused();
        store->setPaused(true);
        const bool stored = store->update(record, expectedSeq);
        QCoreApplication::processEvents();
        store->setPaused(paused);
        return stored;
    }

    bool sync()
    {
        waitUntilIdle(*store);
        const bool result = runUntilDone(store->sync(false), std::chrono::seconds(60));
        waitUntilIdle(*store);
        return result;
    }
};

inline Clip textItem(const QString& text)
{
    return Clip::make(text, QStringLiteral("Tests"));
}

} // namespace quorvel
