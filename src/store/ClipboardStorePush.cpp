// Push registration: the relay of the pairing learns this device's push token.

#include "store/ClipboardStore.h"

#include "records/Json.h"

#include <QJsonObject>

namespace quorvel {

Task<void> ClipboardStore::registerPush(QString token, QString platform)
{
    if (!m_pairing) {
        co_return;
    }
    const QJsonObject device{{QStringLiteral("id"), m_deviceID},
                             {QStringLiteral("platform"), platform},
                             {QStringLiteral("token"), token}};
    try {
        auto request =
            relay(QStringLiteral("/v1/devices"), encodeJson(device), *m_pairing, maxWriteAnswerBytes);
        co_await std::move(request);  // the answer's body carries nothing the store needs
    } catch (const std::exception&) { // every failure gets the one sentence that sends the user back
        setError(QStringLiteral("Background sync registration failed. Open the app to retry."));
    }
}

} // namespace quorvel
