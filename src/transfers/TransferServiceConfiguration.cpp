#include "transfers/TransferServiceConfiguration.h"

#include "platform/Preferences.h"

#include <QUrl>
#include <mutex>

namespace quorvel {

namespace {

std::mutex baseMutex;
std::optional<QString> currentBase;

QString withoutTrailingSlash(QString base)
{
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    return base;
}

} // namespace

QString TransferServiceConfiguration::builtInBase()
{
    return QStringLiteral("https://files.quorvel.example");
}

QString TransferServiceConfiguration::webBase()
{
    std::lock_guard lock(baseMutex);
    if (!currentBase) {
        const QString configured =
            openPreferences()->value(QStringLiteral("transferServiceBase")).toString().trimmed();
        currentBase = withoutTrailingSlash(configured.isEmpty() ? builtInBase() : configured);
    }
    return *currentBase;
}

void TransferServiceConfiguration::setWebBase(std::optional<QString> base)
{
    std::lock_guard lock(baseMutex);
    currentBase = base ? std::optional<QString>(withoutTrailingSlash(*base)) : std::nullopt;
}

bool TransferServiceConfiguration::isAcceptableBase(const QString& base)
{
    const QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment()) {
        return false;
    }
    if (url.scheme() == QLatin1String("https")) {
        return true;
    }
    const QString host = url.host();
    return url.scheme() == QLatin1String("http") &&
           (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
            host == QLatin1String("::1"));
}

} // namespace quorvel
