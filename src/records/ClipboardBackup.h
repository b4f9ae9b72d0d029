#pragma once

#include "records/Clip.h"

#include <QList>

namespace quorvel {

// The plaintext of a backup file: every item of the library (categories, ordinary items and the opened
// content of Vault items) in the exporter's order.
struct ClipboardBackup {
    double created = 0; // seconds since 1970
    QList<Clip> clips;

    bool operator==(const ClipboardBackup&) const = default;
};

QJsonObject toJson(const ClipboardBackup& backup);
template <> ClipboardBackup fromJson<ClipboardBackup>(const QJsonValue& value);

} // namespace quorvel
