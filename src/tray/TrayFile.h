#pragma once

#include "filecards/FileTrayCardContent.h"

#include <QList>
#include <QString>
#include <optional>

namespace quorvel {

// What the panel needs of one file card: its identity, the name on the card, when it was made, what the
// search index learns about it (the extracted text of its transfer, and the sending device when it came
// from another one), and what its card shows and offers, as the file-card model words it.
struct TrayFile {
    QString id;
    QString name;
    double created = 0;
    std::optional<QString> searchText;
    std::optional<QString> incomingFrom;

    QString typeLabel;
    QString status;
    double progress = 0;
    bool busy = false; // a task runs for the card: its buttons wait, a pause button shows
    std::optional<QString> sizeText;
    std::optional<QString> retention;
    std::optional<QString> link;
    std::optional<QString> search;
    QString primaryTitle;
    FileCardAction primaryAction = FileCardAction::Copy;
    QList<FileCardMenuEntry> menu;

    bool operator==(const TrayFile&) const = default;
};

} // namespace quorvel
