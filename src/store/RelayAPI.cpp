#include "store/RelayAPI.h"

#include "runtime/AppError.h"

namespace quorvel {

Task<QByteArray> RelayAPI::request(QString, std::optional<QByteArray>, Pairing, double)
{
    throw AppError::message(QStringLiteral("Relay transport unavailable"));
    co_return QByteArray();
}

QString RelayAPI::failureMessage(int status, const QByteArray&)
{
    return QStringLiteral("Sync request failed (HTTP %1). Check connection settings or update the app.")
        .arg(status);
}

} // namespace quorvel
