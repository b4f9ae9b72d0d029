#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace quorvel {

// One search request: a text in the query language and the structured filters. `SearchQuery{}` admits
// every entry.
struct SearchQuery {
    QString text;
    QString kind = QStringLiteral("All");
    int64_t days = 0;
    bool pinnedOnly = false;
    std::optional<QString> categoryID;
    bool includeOCR = true;

    // Field by field; texts compare under canonical equivalence.
    bool operator==(const SearchQuery& other) const;
};

} // namespace quorvel
