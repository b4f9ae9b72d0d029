/*
 * Picks the base address for transfer requests, from the trimmed preference or the built-in
 * default when that is blank, and separately judges whether a base is acceptable.
 */
#include "transfers/TransferServiceConfiguration.h"

#include "records/AppPreferences.h"

#include <QUrl>

namespace quorvel {

namespace {

QString withoutTrailingSlash(QString base)
{
    // Loops so that "base//" ends as "base" and a path starting with "/" can follow without a
    // doubled slash.
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    return base;
}

} // namespace

TransferServiceConfiguration TransferServiceConfiguration::builtIn()
{
    return {AppPreferences::transferServiceBase.fallback};
}

TransferServiceConfiguration TransferServiceConfiguration::fromPreferences(const Preferences* preferences)
{
    const QString configured = readPreference(preferences, AppPreferences::transferServiceBase).trimmed();
    return configured.isEmpty() ? builtIn() : TransferServiceConfiguration{withoutTrailingSlash(configured)};
}

bool TransferServiceConfiguration::isAcceptableBase(const QString& base)
{
    const QUrl url(base, QUrl::StrictMode);
    // Text without a scheme, such as "example", has no host and fails here; a port or a path is
    // allowed.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment()) {
        return false;
    }
    if (url.scheme() == QLatin1String("https")) {
        return true;
    }
    // QUrl returns an IPv6 host without its brackets, so "[::1]" in the address compares as "::1".
    const QString host = url.host();
    return url.scheme() == QLatin1String("http") &&
           (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
            host == QLatin1String("::1"));
}

} // namespace quorvel
