#include "platform/Preferences.h"

namespace quorvel {

std::unique_ptr<QSettings> openPreferences()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvel"),
                                       QStringLiteral("Quorvel"));
}

} // namespace quorvel
