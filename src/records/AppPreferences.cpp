#include "records/AppPreferences.h"

namespace quorvel {

bool AppPreferences::enabled(const QSettings& settings, const QString& key, bool defaultValue)
{
    const QVariant value = settings.value(key);
    if (!value.isValid()) {
        return defaultValue;
    }
    return value.toBool();
}

double AppPreferences::vaultExpiry(const QSettings& settings)
{
    bool ok = false;
    qint64 stored = settings.value(vaultCopyExpiry).toLongLong(&ok);
    if (!ok) {
        stored = 0;
    }
    if (stored == 0) {
        return 60;
    }
    if (stored < 16) {
        return 15;
    }
    if (stored > 600) {
        return 600;
    }
    return double(stored);
}

} // namespace quorvel
