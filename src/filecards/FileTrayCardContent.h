#pragma once

#include "filecards/FileCard.h"

#include <QList>
#include <QString>
#include <optional>

namespace quorvel {

// What the panel's card of one file offers, as operations of the file-card store.
enum class FileCardAction { Copy, Preview, Export, Upload, Send, Index, SetKept, Share, Revoke, Delete };

struct FileCardMenuEntry {
    QString title;
    FileCardAction action;
    bool destructive = false;

    bool operator==(const FileCardMenuEntry&) const = default;
};

// What the tray card of one file shows and offers, derived from the card alone, so that the view only
// draws it: the type label, the rows of its body, the primary button and the actions menu.
struct FileTrayCardContent {
    QString typeLabel; // "File · " and the upper-cased extension
    bool incoming = false;
    bool readyToOpen = false; // incoming, and downloaded or saved on this device
    QString primaryTitle;
    FileCardAction primaryAction = FileCardAction::Copy;
    std::optional<QString> sizeText;  // only for a size of 1 byte or more
    std::optional<QString> retention; // the transfer's retention summary
    std::optional<QString> link;      // the transfer's link summary, when not empty
    std::optional<QString> search;    // the transfer's search summary
    QList<FileCardMenuEntry> menu;    // no entry is ever shown disabled: those that do not apply are left out

    static FileTrayCardContent of(const FileCard& card);
};

} // namespace quorvel
