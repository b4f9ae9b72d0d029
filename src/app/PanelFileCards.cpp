/*
 * Translates between the file cards and the tray's interface: cards go out as TrayFile copies, and
 * requests come back as card ids that are handed to FileCards. The two change signals are passed
 * on under the tray's names, so a listener knows when to read cards() or notice() again. Each use
 * of the cards first checks the pointer; with none, lists are empty and requests do nothing. The
 * binding is asked for anew at each refresh or drop, so it is not fixed at construction.
 */
#include "app/PanelFileCards.h"

#include "filecards/DroppedFileProvider.h"
#include "filecards/FileTrayCardContent.h"
#include "files/DeviceChoices.h"

namespace quorvel {

namespace {

TrayFileAction trayAction(FileCardAction action)
{
    switch (action) {
    case FileCardAction::Copy:
        return TrayFileAction::Copy;
    case FileCardAction::Preview:
        return TrayFileAction::Preview;
    case FileCardAction::Export:
        return TrayFileAction::Export;
    case FileCardAction::Upload:
        return TrayFileAction::Upload;
    case FileCardAction::Send:
        return TrayFileAction::Send;
    case FileCardAction::Index:
        return TrayFileAction::Index;
    case FileCardAction::SetKept:
        return TrayFileAction::SetKept;
    case FileCardAction::Share:
        return TrayFileAction::Share;
    case FileCardAction::Revoke:
        return TrayFileAction::Revoke;
    case FileCardAction::Delete:
        return TrayFileAction::Delete;
    }
    // Reached by a value without a case above, which then counts as a copy. The switch has no
    // default, so compiler warnings can point out an action added later.
    return TrayFileAction::Copy;
}

} // namespace

PanelFileCards::PanelFileCards(FileCards& cards, Binding binding, QObject* parent)
    : TrayFileCards(parent), m_cards(&cards), m_binding(std::move(binding))
{
    connect(&cards, &FileCards::cardsChanged, this, &TrayFileCards::cardsChanged);
    connect(&cards, &FileCards::noticeChanged, this, &TrayFileCards::noticeChanged);
}

TrayFile PanelFileCards::trayFile(const FileCard& card)
{
    // The labels, link, menu and primary action are worked out from the card by
    // FileTrayCardContent; the id, name, date, status and progress are taken from the card itself.
    const FileTrayCardContent content = FileTrayCardContent::of(card);
    TrayFile file;
    file.id = card.id;
    file.name = card.name;
    file.created = card.created;
    // Both steps are optional: a card without a transfer leaves searchText and incomingFrom at
    // their defaults, and a transfer without a search still sets incomingFrom.
    if (card.transfer) {
        if (card.transfer->search) {
            file.searchText = card.transfer->search->text;
        }
        file.incomingFrom = card.transfer->incomingFrom;
    }
    file.typeLabel = content.typeLabel;
    file.status = card.status;
    file.progress = card.progress;
    file.busy = card.busy;
    file.sizeText = content.sizeText;
    file.retention = content.retention;
    file.link = content.link;
    file.search = content.search;
    file.primaryTitle = content.primaryTitle;
    file.primaryAction = trayAction(content.primaryAction);
    for (const FileCardMenuEntry& entry : content.menu) {
        file.menu.append({entry.title, trayAction(entry.action), entry.destructive});
    }
    return file;
}

QList<TrayFile> PanelFileCards::cards() const
{
    QList<TrayFile> files;
    if (m_cards) {
        files.reserve(m_cards->cards().size());
        for (const FileCard& card : m_cards->cards()) {
            files.append(trayFile(card));
        }
    }
    return files;
}

std::optional<QString> PanelFileCards::notice() const
{
    return m_cards ? m_cards->notice() : std::nullopt;
}

void PanelFileCards::clearNotice()
{
    if (m_cards) {
        m_cards->setNotice(std::nullopt);
    }
}

void PanelFileCards::copy(const TrayFile& card)
{
    if (m_cards) {
        m_cards->copy(card.id);
    }
}

Task<void> PanelFileCards::refresh()
{
    // The binding is made during this call, so the refresh works with the one that held when it
    // was asked for.
    return refreshCards(m_cards, m_binding());
}

// Both arguments are taken by value and live in the coroutine's frame, so the body uses no member
// of this object. The guarded pointer turns null if the cards are destroyed before the check.
Task<void> PanelFileCards::refreshCards(QPointer<FileCards> cards, FileCardBinding binding)
{
    if (cards) {
        co_await cards->refresh(std::move(binding));
    }
}

void PanelFileCards::perform(const TrayFile& card, TrayFileAction action)
{
    if (!m_cards) {
        return;
    }
    // Only the id is passed on. The TrayFile is a copy made earlier, and its name or status may be
    // out of date by now.
    switch (action) {
    case TrayFileAction::Copy:
        m_cards->copy(card.id);
        break;
    case TrayFileAction::Preview:
        m_cards->preview(card.id);
        break;
    case TrayFileAction::Export:
        m_cards->exportFile(card.id);
        break;
    case TrayFileAction::Upload:
        m_cards->upload(card.id);
        break;
    case TrayFileAction::Index:
        m_cards->index(card.id);
        break;
    case TrayFileAction::SetKept:
        m_cards->setKept(card.id);
        break;
    case TrayFileAction::Share:
        m_cards->share(card.id);
        break;
    case TrayFileAction::Revoke:
        m_cards->revoke(card.id);
        break;
    case TrayFileAction::Send:
    case TrayFileAction::Delete:
        break; // asked of the user first: send() and remove()
    }
}

void PanelFileCards::cancel(const QString& id)
{
    if (m_cards) {
        m_cards->cancel(id);
    }
}

void PanelFileCards::remove(const TrayFile& card)
{
    if (m_cards) {
        m_cards->remove(card.id);
    }
}

Task<QList<TrayDevice>> PanelFileCards::destinations()
{
    return devicesOf(m_cards);
}

// Follows the pattern of refreshCards(): the guarded pointer is held by value, and no member is
// used. Without cards the answer is an empty list, not a failure; after the wait only the result
// is touched.
Task<QList<TrayDevice>> PanelFileCards::devicesOf(QPointer<FileCards> cards)
{
    if (!cards) {
        co_return QList<TrayDevice>();
    }
    co_return DeviceChoices::of(co_await cards->destinations());
}

void PanelFileCards::send(const TrayFile& card, const TrayDevice& device)
{
    if (m_cards) {
        // Turns the tray's device back into the form the cards use, the reverse of the conversion
        // in devicesOf().
        m_cards->send(card.id, DeviceChoices::device(device));
    }
}

void PanelFileCards::receiveDroppedFiles(const QList<QUrl>& files, bool capturePaused)
{
    const QList<std::shared_ptr<ItemProvider>> providers = DroppedFileProvider::forUrls(files);
    // A drop that gives no provider starts no capture, and the binding is not asked for. The pause
    // is passed on to the cards instead of being decided here.
    if (m_cards && !providers.isEmpty()) {
        m_cards->capture(providers, m_binding(), capturePaused);
    }
}

} // namespace quorvel
