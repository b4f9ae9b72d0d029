/*
 * Feeds the panel from public lists that a test fills and writes each request down as ids,
 * carrying none of them out. Removing or cancelling a card therefore leaves the card list as it
 * was, and a test that wants a change must edit the list itself. The tasks wait for nothing
 * outside, and fileCard() makes cards to put in.
 */
#pragma once

#include "records/Clip.h"
#include "tray/TrayFileCards.h"

namespace quorvel {

// The file-card model as the panel sees it, recording what the panel asks of it; for the tests of the
// panel's file cards.
class RecordingFileCards : public TrayFileCards {
public:
    QList<FileCardContent> files;
    QList<QPair<QString, FileCardAction>> performed;
    QStringList copied, cancelled, removed;
    // Each pair is the card's id, then the device's id.
    QList<QPair<QString, QString>> sent;
    QList<TransferDevice> devices;

    QList<FileCardContent> cards() const override { return files; }
    std::optional<QString> notice() const override { return std::nullopt; }
    void clearNotice() override {}
    void copy(const FileCardContent& card) override { copied.append(card.id); }
    Task<void> refresh() override { co_return; }
    void perform(const FileCardContent& card, FileCardAction action) override
    {
        performed.append({card.id, action});
    }
    void cancel(const QString& id) override { cancelled.append(id); }
    void remove(const FileCardContent& card) override { removed.append(card.id); }
    Task<QList<TransferDevice>> destinations() override { return listed(devices); }
    void send(const FileCardContent& card, const TransferDevice& device) override
    {
        sent.append({card.id, device.id});
    }

private:
    // Static and by value, so the coroutine's frame owns its list and does not reach back into
    // this object when it resumes.
    static Task<QList<TransferDevice>> listed(QList<TransferDevice> devices) { co_return devices; }
};

// busy changes only the status text and the flag; progress is 0.4 either way, so it does not tell
// the two kinds apart.
inline FileCardContent fileCard(const QString& id, bool busy)
{
    FileCardContent file;
    file.id = id;
    file.name = id + QStringLiteral(".pdf");
    file.created = currentTime();
    file.typeLabel = QStringLiteral("File · PDF");
    file.status = busy ? QStringLiteral("Uploading · resume available") : QStringLiteral("Uploaded");
    file.busy = busy;
    file.progress = 0.4;
    file.primaryTitle = QStringLiteral("Copy file");
    file.primaryAction = FileCardAction::Copy;
    file.menu = {{QStringLiteral("Copy file"), FileCardAction::Copy},
                 {QStringLiteral("Send to device…"), FileCardAction::Send},
                 {QStringLiteral("Delete"), FileCardAction::Delete, true}};
    return file;
}

} // namespace quorvel
