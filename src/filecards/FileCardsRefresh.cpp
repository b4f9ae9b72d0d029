#include "filecards/FileCards.h"

#include "filecards/FileCardsLog.h"
#include "records/CountedText.h"
#include "runtime/Cancellation.h"
#include "runtime/Network.h"
#include "runtime/RuntimeLog.h"

#include <QScopeGuard>

namespace quorvel {

Task<void> FileCards::refresh(FileCardBinding binding)
{
    return refreshTask(QPointer<FileCards>(this), std::move(binding));
}

Task<void> FileCards::refreshTask(QPointer<FileCards> self, FileCardBinding binding)
{
    self->configure(binding);
    if (self->m_loading && !self->m_loading->isDone()) {
        const TaskHandle loading = *self->m_loading;
        co_await loading.wait();
        if (!self) {
            co_return;
        }
    }
    if (self->m_refreshing || !self->m_client) {
        co_return;
    }
    self->m_refreshing = true;
    // However the refresh ends (cancelled by the panel hiding, another binding, an error), the next one may
    // start.
    const auto endRefresh = qScopeGuard([self] {
        if (self) {
            self->m_refreshing = false;
        }
    });
    const QString signature = self->m_signature;
    const std::shared_ptr<FileTransferClient> client = self->m_client;
    auto outcome = co_await detail::settle(client->listing());
    // A cancelled refresh says nothing: its aborted request is no failure the user should read about.
    if (!self || self->m_signature != signature || isCancelled() || isCancellationError(outcome.error())) {
        co_return;
    }
    if (outcome.error()) {
        self->setNotice(loggedErrorSentence(fileCardsLog, "Refreshing the file cards", outcome.error()));
    } else {
        self->reconcile(outcome.take());
    }
}

void FileCards::reconcile(const TransferListing& listing)
{
    const QList<TransferItem>& items = listing.items;
    const QSet<QString> unreadable(listing.unreadable.cbegin(), listing.unreadable.cend());
    int newlyAnnounced = 0;
    QHash<QString, const TransferItem*> listed;
    for (const TransferItem& item : items) {
        if (item.incomingFrom && item.incomingState != QStringLiteral("saved") &&
            !m_announced.contains(item.record.id)) {
            m_announced.insert(item.record.id);
            ++newlyAnnounced;
        }
        // A repeated id: the first item stands for it, as everywhere else.
        listed.insert(item.record.id, listed.value(item.record.id, &item));
    }
    if (newlyAnnounced > 0) {
        setNotice(countedText(newlyAnnounced, QStringLiteral("%1 incoming file · Open Inbox to receive"),
                              QStringLiteral("%1 incoming files · Open Inbox to receive")));
    }
    QList<FileCard> cards;
    QSet<QString> keys;
    for (FileCard& card : m_cards) {
        if (card.transfer && !card.busy && !listed.contains(card.transfer->record.id)) {
            // Still on the service but no longer readable here (another library key, a damaged row): the
            // card stays, marked, until the transfer is deleted.
            if (!unreadable.contains(card.transfer->record.id)) {
                continue;
            }
            card.status = unreadableStatus;
        }
        if (card.uploadedID) {
            if (const TransferItem* item = listed.value(*card.uploadedID)) {
                card.transfer = *item;
                card.status = item->deliverySummary();
            }
        }
        if (const auto key = card.key()) {
            keys.insert(*key);
        }
        cards.append(std::move(card));
    }
    for (const TransferItem& item : items) {
        if (keys.contains(item.record.id)) {
            continue;
        }
        FileCard card;
        card.id = item.record.id;
        card.name = item.name;
        card.size = item.record.size;
        card.created = item.record.created / 1000.0;
        card.transfer = item;
        card.status = item.deliverySummary();
        card.uploadedID = item.record.id;
        cards.append(std::move(card));
    }
    m_cards = std::move(cards);
    deduplicate();
    persist();
}

} // namespace quorvel
