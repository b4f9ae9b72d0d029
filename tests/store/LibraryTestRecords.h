#pragma once

// Records of the library tests: items, categories and devices made from an id and a creation time.

#include "records/Clip.h"

namespace quorvel {

inline Clip record(const QString& id, double created, const QString& text = QStringLiteral("text"),
                   std::optional<QString> type = std::nullopt)
{
    Clip clip;
    clip.id = id;
    clip.text = text;
    clip.source = QStringLiteral("Tests");
    clip.recordType() = std::move(type);
    clip.created = created;
    clip.modified = created;
    return clip;
}

} // namespace quorvel
