#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace quorvel {

// What was worked out for a record off the main thread before its change: its encoded size and its outbox
// entry, sealed under the pairing key of `sealedWith` (used only while that is still the pairing's key).
struct EncodedRecord {
    std::optional<qint64> bytes;
    std::optional<QString> sealed;
    QString sealedWith;
};

} // namespace quorvel
