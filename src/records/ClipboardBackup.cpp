/*
 * Converts a backup to and from JSON through one table of member names, so writing and reading use
 * the same names and a new field needs one entry.
 */
#include "records/ClipboardBackup.h"

#include "records/JsonFields.h"

namespace quorvel {

namespace {

constexpr auto clipboardBackupFields = jsonFields<ClipboardBackup>(
    jsonField(u"created", &ClipboardBackup::created), jsonField(u"clips", &ClipboardBackup::clips));

} // namespace

QJsonObject toJson(const ClipboardBackup& backup)
{
    return clipboardBackupFields.write(backup);
}

template <> ClipboardBackup fromJson<ClipboardBackup>(const QJsonValue& value)
{
    return clipboardBackupFields.read(value);
}

} // namespace quorvel
