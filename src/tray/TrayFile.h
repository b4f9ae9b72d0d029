#pragma once

#include <QString>
#include <optional>

namespace quorvel {

// What the panel needs of one file card: its identity, the name on the card, when it was made, and what the
// search index learns about it (the extracted text of its transfer, and the sending device when it came
// from another one).
struct TrayFile {
    QString id;
    QString name;
    double created = 0;
    std::optional<QString> searchText;
    std::optional<QString> incomingFrom;

    bool operator==(const TrayFile&) const = default;
};

} // namespace quorvel
