#include "records/AppPreferences.h"

#include "platform/Preferences.h"

namespace quorvel {

bool AppPreferences::enabled(const QString& key, bool defaultValue)
{
    const QVariant value = openPreferences()->value(key);
    if (!value.isValid()) {
        return defaultValue;
    }
    return value.toBool();
}

double AppPreferences::vaultExpiry()
{
    bool ok = false;
    qint64 stored = openPreferences()->value(vaultCopyExpiry).toLongLong(&ok);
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
