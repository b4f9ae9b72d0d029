// What the library's file card shows and offers, and what a file row tells the search.

#include "library/LibraryFileCardContent.h"
#include "transfers/TransferFormat.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Reduces a menu to its titles, so that one list comparison checks presence, order and the absence
// of extra entries.
QStringList titles(const QList<FileCardMenuEntry>& menu)
{
    QStringList list;
    for (const FileCardMenuEntry& entry : menu) {
        list.append(entry.title);
    }
    return list;
}

// Sets only the id, size and name. Tests add what their case depends on, such as the sender, the
// incoming state or the search text.
TransferItem transfer(const QString& name)
{
    TransferItem item;
    item.record.id = QStringLiteral("0f3c1e2a-4b5d-4c6e-8f70-112233445566");
    item.record.size = 2048;
    item.name = name;
    return item;
}

TEST(LibraryFileCardContentTest, TheMenuStartsWithSaveAndShareAndOffersWhatTheCardAllows)
{
    // The other two cards are copies of this one with a single field added, so each difference
    // between the expected menus comes from the source path or from the transfer.
    FileCard local;
    local.name = QStringLiteral("empty.txt");
    local.size = 0;
    FileCard withSource = local;
    withSource.source = QStringLiteral("/home/user/empty.txt");
    FileCard uploaded = local;
    uploaded.transfer = transfer(QStringLiteral("empty.txt"));
    // Taken from the transfer instead of being spelled out, so the table checks that the retention
    // entry comes fourth, not how it is worded.
    const QString retention = uploaded.transfer->retentionAction();

    const struct {
        const char* name;
        FileCard card;
        QStringList menu;
    } cases[] = {
        {"local, no source", local, {QStringLiteral("Save / share file"), QStringLiteral("Delete")}},
        {"local with its source",
         withSource,
         {QStringLiteral("Save / share file"), QStringLiteral("Retry upload"), QStringLiteral("Delete")}},
        {"uploaded",
         uploaded,
         {QStringLiteral("Save / share file"), QStringLiteral("Send to device…"),
          QStringLiteral("Index contents for search"), retention, QStringLiteral("Preview"),
          QStringLiteral("Receive file"), QStringLiteral("Copy sharing link"),
          QStringLiteral("Revoke sharing link"), QStringLiteral("Delete")}},
    };
    for (const auto& c : cases) {
        const FileCardContent content = LibraryFileCardContent::of(c.card);
        EXPECT_EQ(titles(content.menu), c.menu) << c.name;
        EXPECT_EQ(content.menu.first().action, FileCardAction::Export) << c.name;
        EXPECT_TRUE(content.menu.last().destructive) << c.name;
        // The uploaded card's transfer records 2048 bytes while the card itself says 0, so this
        // also shows that the size text comes from the card.
        EXPECT_EQ(content.sizeText, formatByteCount(0)) << c.name << ": shown even for zero bytes";
        EXPECT_EQ(content.primaryTitle, QStringLiteral("Copy file")) << c.name;
    }
    EXPECT_FALSE(LibraryFileCardContent::of(local).retention);
    EXPECT_TRUE(LibraryFileCardContent::of(uploaded).retention);
}

TEST(LibraryFileCardContentTest, AnIncomingFileIsReceivedFirstAndPreviewedOnceDownloaded)
{
    FileCard incoming;
    incoming.name = QStringLiteral("report.pdf");
    incoming.transfer = transfer(QStringLiteral("report.pdf"));
    // The sender is what turns the main button from "Copy file" into "Receive file"; the uploaded
    // card in the test above has a transfer but no sender.
    incoming.transfer->incomingFrom = QStringLiteral("Phone");
    EXPECT_EQ(LibraryFileCardContent::of(incoming).primaryTitle, QStringLiteral("Receive file"));
    // Receiving has no action of its own here: it is the same Export that the "Save / share file"
    // entry carries.
    EXPECT_EQ(LibraryFileCardContent::of(incoming).primaryAction, FileCardAction::Export);
    // Only the state changes between the two halves, so the switch to the preview depends on it
    // alone.
    incoming.transfer->incomingState = QStringLiteral("downloaded");
    EXPECT_EQ(LibraryFileCardContent::of(incoming).primaryTitle, QStringLiteral("Open preview"));
    EXPECT_EQ(LibraryFileCardContent::of(incoming).primaryAction, FileCardAction::Preview);
}

TEST(LibraryFileCardContentTest, AFileRowCarriesWhatTheSearchFindsItBy)
{
    FileCard card;
    card.id = QStringLiteral("card-1");
    card.name = QStringLiteral("report.pdf");
    card.created = 1'700'000'000;
    FileCardContent row = FileCardContent::rowOf(card);
    EXPECT_EQ(row.id, QStringLiteral("card-1"));
    // Without a transfer both fields must be nullopt, not empty strings.
    EXPECT_EQ(row.searchText, std::nullopt);
    EXPECT_EQ(row.incomingFrom, std::nullopt);

    card.transfer = transfer(card.name);
    // The first text is the indexed content and the second a status. The row's search text must be
    // the content, so a search for "Indexed" does not match through this field.
    card.transfer->search = TransferSearch{QStringLiteral("quarterly numbers"), QStringLiteral("Indexed")};
    card.transfer->incomingFrom = QStringLiteral("Phone");
    // The row above was built before the card had a transfer, so it is built again to pick up the
    // new fields.
    row = FileCardContent::rowOf(card);
    EXPECT_EQ(row.searchText, QStringLiteral("quarterly numbers"));
    EXPECT_EQ(row.incomingFrom, QStringLiteral("Phone"));
    EXPECT_EQ(row.created, card.created);
}

} // namespace
} // namespace quorvel
