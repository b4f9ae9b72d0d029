#pragma once

#include "filecards/FileCard.h"
#include "filecards/FileTrayCardContent.h"
#include "tray/TrayFile.h"

#include <QList>
#include <QString>
#include <optional>

namespace quorvel {

// What the library's card of one file shows and offers: the panel card's facts and operations, with the
// library's own differences (the size always shown, "Save / share file" first in the menu, "Receive file"
// among the transfer entries), so that the view only draws it.
struct LibraryFileCardContent {
    QString typeLabel;
    QString name;
    QString sizeText;
    std::optional<QString> retention;
    std::optional<QString> link;
    std::optional<QString> search;
    QString status;
    bool busy = false;
    double progress = 0;
    QString primaryTitle;
    FileCardAction primaryAction = FileCardAction::Copy;
    QList<FileCardMenuEntry> menu;

    static LibraryFileCardContent of(const FileCard& card);
    // The card as the screen's search and grid rows know it: identity, name, age and what the search learns
    // of it.
    static TrayFile rowOf(const FileCard& card);
};

} // namespace quorvel
