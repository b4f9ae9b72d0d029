#include "records/ClipboardBackup.h"

namespace quorvel {

QJsonObject toJson(const ClipboardBackup& backup)
{
    return QJsonObject{
        {QStringLiteral("created"), backup.created},
        {QStringLiteral("clips"), toJsonArray(backup.clips)},
    };
}

template <> ClipboardBackup fromJson<ClipboardBackup>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    ClipboardBackup backup;
    backup.created = json.requiredDouble(QStringLiteral("created"));
    backup.clips = json.requiredList<Clip>(QStringLiteral("clips"));
    return backup;
}

} // namespace quorvel
