/*
 * Adapts the panel's file-card content to the library by filling in the size text and rewording
 * menu entries.
 */
#include "library/LibraryFileCardContent.h"

#include "transfers/TransferFormat.h"

namespace quorvel {

FileCardContent LibraryFileCardContent::of(const FileCard& card)
{
    FileCardContent content = FileCardContent::of(card);
    content.sizeText = formatByteCount(card.size);
    for (FileCardMenuEntry& entry : content.menu) {
        // Once rewritten, this entry carries Export too; the `else` keeps it from being retitled
        // "Receive file".
        if (entry.action == FileCardAction::Copy) {
            entry = {QStringLiteral("Save / share file"), FileCardAction::Export};
        } else if (entry.action == FileCardAction::Export) {
            entry.title = QStringLiteral("Receive file");
        }
    }
    return content;
}

} // namespace quorvel
