#include "library/LibraryFileCardContent.h"

#include "transfers/TransferFormat.h"

namespace quorvel {

LibraryFileCardContent LibraryFileCardContent::of(const FileCard& card)
{
    const FileTrayCardContent tray = FileTrayCardContent::of(card);
    LibraryFileCardContent content;
    content.typeLabel = tray.typeLabel;
    content.name = card.name;
    content.sizeText = formatByteCount(card.size);
    content.retention = tray.retention;
    content.link = tray.link;
    content.search = tray.search;
    content.status = card.status;
    content.busy = card.busy;
    content.progress = card.progress;
    content.primaryTitle = tray.primaryTitle;
    content.primaryAction = tray.primaryAction;
    for (FileCardMenuEntry entry : tray.menu) {
        if (entry.action == FileCardAction::Copy) {
            entry = {QStringLiteral("Save / share file"), FileCardAction::Export};
        } else if (entry.action == FileCardAction::Export) {
            entry.title = QStringLiteral("Receive file");
        }
        content.menu.append(entry);
    }
    return content;
}

TrayFile LibraryFileCardContent::rowOf(const FileCard& card)
{
    TrayFile row{.id = card.id, .name = card.name, .created = card.created};
    if (card.transfer) {
        if (card.transfer->search) {
            row.searchText = card.transfer->search->text;
        }
        row.incomingFrom = card.transfer->incomingFrom;
    }
    return row;
}

} // namespace quorvel
