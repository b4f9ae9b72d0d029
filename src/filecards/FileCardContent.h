#pragma once

#include "filecards/FileCard.h"

#include <QList>
#include <QString>
#include <optional>

namespace quorvel {

// What the card of a file offers, as operations of the file-card store.
enum class FileCardAction { Copy, Preview, Export, Upload, Send, Index, SetKept, Share, Revoke, Delete };

struct FileCardMenuEntry {
    QString title;
    FileCardAction action = FileCardAction::Copy;
    bool destructive = false;

    bool operator==(const FileCardMenuEntry&) const = default;
};

// One file card as the panel and the library screen show it, derived from the card alone so that a view
// only draws it: its identity, the name on the card, when it was made, what the search index learns about
// it (the extracted text of its transfer, and the sending device when it came from another one), and what
// the card shows and offers.
struct FileCardContent {
    QString id;
    QString name;
    double created = 0;
    std::optional<QString> searchText;
    std::optional<QString> incomingFrom;

    QString typeLabel; // "File · " and the upper-cased extension
    QString status;
    double progress = 0;
    bool busy = false;                // a task runs for the card: its buttons wait, a pause button shows
    std::optional<QString> sizeText;  // only for a size of 1 byte or more
    std::optional<QString> retention; // the transfer's retention summary
    std::optional<QString> link;      // the transfer's link summary, when not empty
    std::optional<QString> search;    // the transfer's search summary
    QString primaryTitle;
    FileCardAction primaryAction = FileCardAction::Copy;
    QList<FileCardMenuEntry> menu; // no entry is ever shown disabled: those that do not apply are left out

    bool operator==(const FileCardContent&) const = default;

    static FileCardContent of(const FileCard& card);
    // The card as a search row knows it: identity, name, age and what the search learns of it.
    static FileCardContent rowOf(const FileCard& card);
};

} // namespace quorvel
