/*
 * Derives what the views draw from a card without changing the card. rowOf() fills the part a
 * search needs, and of() starts from that row and adds the status, the main button and the menu.
 * Whether the card has a transfer decides most of the menu; whether that transfer came from
 * another device decides the button.
 */
#include "filecards/FileCardContent.h"

#include "platform/FilePreviewSupport.h"
#include "transfers/TransferFormat.h"

#include <QFileInfo>

namespace quorvel {

namespace {

// The button of the card: copying what was sent from here, previewing what came in and is on this device,
// receiving it otherwise.
void setPrimary(FileCardContent& content, const FileCard& card)
{
    // Without a transfer or a state this is an empty string, which matches neither of the ready
    // states.
    const QString state = card.transfer ? card.transfer->incomingState.value_or(QString()) : QString();
    const bool readyToOpen = state == QStringLiteral("downloaded") || state == QStringLiteral("saved");
    // Reads the sender rowOf() has already filled in, so the row must be built first. A card
    // without a transfer has no sender and therefore gets Copy. A received file that is
    // "downloaded" but of a kind the preview does not allow falls through to Receive.
    if (!content.incomingFrom) {
        content.primaryTitle = QStringLiteral("Copy file");
        content.primaryAction = FileCardAction::Copy;
    } else if (readyToOpen && FilePreviewSupport::allows(card.name)) {
        content.primaryTitle = QStringLiteral("Open preview");
        content.primaryAction = FileCardAction::Preview;
    } else {
        content.primaryTitle = QStringLiteral("Receive file");
        content.primaryAction = FileCardAction::Export;
    }
}

} // namespace

FileCardContent FileCardContent::rowOf(const FileCard& card)
{
    FileCardContent row{.id = card.id, .name = card.name, .created = card.created};
    if (card.transfer) {
        if (card.transfer->search) {
            row.searchText = card.transfer->search->text;
        }
        row.incomingFrom = card.transfer->incomingFrom;
    }
    return row;
}

FileCardContent FileCardContent::of(const FileCard& card)
{
    FileCardContent content = rowOf(card);
    // Only the last extension counts: "report.tar.gz" gives "File · GZ", and a name without one
    // leaves just "File · ".
    content.typeLabel = QStringLiteral("File · ") + QFileInfo(card.name).suffix().toUpper();
    content.status = card.status;
    content.progress = card.progress;
    content.busy = card.busy;
    setPrimary(content, card);
    // A size of 0, the default of a new card, leaves the text absent instead of showing zero
    // bytes.
    if (card.size >= 1) {
        content.sizeText = formatByteCount(card.size);
    }
    content.menu.append({QStringLiteral("Copy file"), FileCardAction::Copy});
    // These entries work on the transfer itself, so a card that has none yet gets none of them.
    if (card.transfer) {
        const TransferItem& transfer = *card.transfer;
        content.retention = transfer.retentionSummary();
        if (const QString link = transfer.linkSummary(); !link.isEmpty()) {
            content.link = link;
        }
        content.search = transfer.searchSummary();
        content.menu.append({QStringLiteral("Send to device…"), FileCardAction::Send});
        content.menu.append({QStringLiteral("Index contents for search"), FileCardAction::Index});
        // The title comes from the transfer, as the same action covers whatever retention change
        // it offers at the moment.
        content.menu.append({transfer.retentionAction(), FileCardAction::SetKept});
        content.menu.append({QStringLiteral("Preview"), FileCardAction::Preview});
        content.menu.append({QStringLiteral("Receive / save file"), FileCardAction::Export});
        content.menu.append({QStringLiteral("Copy sharing link"), FileCardAction::Share});
        content.menu.append({QStringLiteral("Revoke sharing link"), FileCardAction::Revoke});
    } else if (card.source) {
        // Retrying needs a file to read and makes sense only before a transfer is listed. A card
        // with neither transfer nor source is left with Copy and Delete.
        content.menu.append({QStringLiteral("Retry upload"), FileCardAction::Upload});
    }
    // The last value marks the entry as destructive.
    content.menu.append({QStringLiteral("Delete"), FileCardAction::Delete, true});
    return content;
}

} // namespace quorvel
