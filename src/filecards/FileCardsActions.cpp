/*
 * Runs what a user can do to a single card: share, keep, index, send, delete or cancel. An action
 * copies what it needs from the card, and run() marks the card busy and starts runWork(), which
 * awaits the action's own coroutine and turns a failure into the card's status. m_tasks holds one
 * task per card id, and run() drops a second action while the first is there. After waiting, the
 * coroutines compare m_signature with the value they started with, so a late result from an
 * earlier binding changes no card.
 */
#include "filecards/FileCards.h"

#include "filecards/FileCardsLog.h"
#include "runtime/AppError.h"
#include "runtime/Cancellation.h"
#include "runtime/RuntimeLog.h"

namespace quorvel {

void FileCards::perform(const QString& id, FileCardAction action)
{
    switch (action) {
    case FileCardAction::Copy:
        copy(id);
        break;
    case FileCardAction::Preview:
        preview(id);
        break;
    case FileCardAction::Export:
        exportFile(id);
        break;
    case FileCardAction::Upload:
        upload(id);
        break;
    case FileCardAction::Index:
        index(id);
        break;
    case FileCardAction::SetKept:
        setKept(id);
        break;
    case FileCardAction::Share:
        share(id);
        break;
    case FileCardAction::Revoke:
        revoke(id);
        break;
    case FileCardAction::Delete:
        remove(id);
        break;
    case FileCardAction::Send:
        break; // needs the device the user picks: send()
    }
}

// A running task keeps its entry in m_tasks, because it must still pass ownsTask() to write its
// last status and clear the busy mark. Only a queued card is settled here.
void FileCards::cancel(const QString& id)
{
    const auto entry = m_tasks.constFind(id);
    if (entry == m_tasks.cend()) {
        return;
    }
    entry->cancel();
    // A card still waiting in the queue has nothing running to stop: it reads as paused at once and can be
    // retried; the cancelled task ends quietly when its turn comes.
    FileCard* card = listed(id);
    if (card && card->status == queuedStatus) {
        // With the entry gone, upload() accepts the id again, and the old task fails ownsTask()
        // and leaves the card alone.
        m_tasks.remove(id);
        card->busy = false;
        card->status = FileCardCache::pausedStatus;
        changed();
        persist();
    }
}

// A card with no id on the service is dropped at once and needs no client. Otherwise the service
// deletes first, and the card goes only once that has succeeded.
void FileCards::remove(const QString& id)
{
    const std::optional<FileCard> found = card(id);
    if (!found) {
        return;
    }
    if (!found->transfer && !found->uploadedID && !found->pendingUploadID) {
        // The task is cancelled and disowned before the card goes, so a late result finds neither
        // an entry nor a card to write to.
        if (const auto entry = m_tasks.constFind(id); entry != m_tasks.cend()) {
            entry->cancel();
            m_tasks.remove(id);
        }
        QList<FileCard> cards = m_cards;
        cards.removeIf([&id](const FileCard& card) { return card.id == id; });
        setCards(std::move(cards));
        releaseStaged(id);
        persist();
        return;
    }
    const QString target =
        found->transfer ? found->transfer->record.id : found->uploadedID.value_or(*found->pendingUploadID);
    // The lambda is not a coroutine itself: it hands its captures over as arguments, which the
    // coroutine keeps in its own frame. A lambda coroutine would read them from the lambda object,
    // which may be gone after the first suspension.
    run(id,
        [self = QPointer<FileCards>(this), id, target](std::shared_ptr<FileTransferClient> client,
                                                       QString signature) -> Task<void> {
            return removeWork(self, id, target, std::move(client), std::move(signature));
        });
}

Task<void> FileCards::removeWork(QPointer<FileCards> self, QString id, QString target,
                                 std::shared_ptr<FileTransferClient> client, QString signature)
{
    // If this throws, the removal below is skipped: the card stays and runWork() shows the reason
    // on it.
    co_await client->deleteTransfer(target);
    checkCancellation();
    if (!self || self->m_signature != signature) {
        co_return;
    }
    QList<FileCard> cards = self->m_cards;
    cards.removeIf([&id](const FileCard& card) { return card.id == id; });
    self->setCards(std::move(cards));
    // No persist() is needed here, since runWork() goes on to finishTask(), which saves the list
    // even when the card is gone.
    self->releaseStaged(id);
}

void FileCards::share(const QString& id)
{
    runLink(id, true);
}

void FileCards::revoke(const QString& id)
{
    runLink(id, false);
}

void FileCards::runLink(const QString& id, bool sharing)
{
    // Links belong to a transfer on the service, so a card that has none yet is ignored without a
    // message.
    const std::optional<FileCard> found = card(id);
    if (!found || !found->transfer) {
        return;
    }
    run(id,
        [self = QPointer<FileCards>(this), id, item = *found->transfer,
         sharing](std::shared_ptr<FileTransferClient> client, QString signature) -> Task<void> {
            return linkWork(self, id, item, sharing, std::move(client), std::move(signature));
        });
}

Task<void> FileCards::linkWork(QPointer<FileCards> self, QString id, TransferItem item, bool sharing,
                               std::shared_ptr<FileTransferClient> client, QString signature)
{
    QUrl link;
    if (sharing) {
        link = co_await client->share(item);
    } else {
        co_await client->revoke(item);
    }
    checkCancellation();
    if (!self || self->m_signature != signature) {
        co_return;
    }
    // The fully encoded form keeps the link in one piece when pasted: a space, for example, is
    // written as %20.
    if (sharing && self->m_writeLink) {
        self->m_writeLink(link.toString(QUrl::FullyEncoded));
    }
    self->setStatus(id,
                    sharing ? QStringLiteral("Sharing link copied") : QStringLiteral("Sharing link revoked"));
}

void FileCards::setKept(const QString& id)
{
    const std::optional<FileCard> found = card(id);
    if (!found || !found->transfer) {
        return;
    }
    // This is a toggle, decided from the card's own copy of the transfer: an item that is kept now
    // gives false and goes out as Change::Expire.
    const bool kept = !found->transfer->isKept();
    // changeWork() calls the member function on the refreshed item to get the new status. The
    // sentence is the fallback for when no refreshed item can be had.
    const Reload reload{&TransferItem::linkSummary, kept ? QStringLiteral("Kept until you delete it")
                                                         : QStringLiteral("Expires as scheduled")};
    run(id,
        [self = QPointer<FileCards>(this), id, item = *found->transfer, kept,
         reload](std::shared_ptr<FileTransferClient> client, QString signature) -> Task<void> {
            return changeWork(self, id, item, kept ? Change::Keep : Change::Expire, std::nullopt, reload,
                              std::move(client), std::move(signature));
        });
}

void FileCards::index(const QString& id)
{
    const std::optional<FileCard> found = card(id);
    if (!found || !found->transfer) {
        return;
    }
    // run() makes these two checks as well, but here they must come before the status is set, or a
    // refused request would leave the card reading as if indexing had begun.
    if (!m_client) {
        setNotice(signInNotice);
        return;
    }
    if (m_tasks.contains(id)) {
        return;
    }
    setStatus(id, indexingStatus);
    const Reload reload{&TransferItem::searchSummary, QStringLiteral("Contents indexed")};
    run(id,
        [self = QPointer<FileCards>(this), id, item = *found->transfer,
         reload](std::shared_ptr<FileTransferClient> client, QString signature) -> Task<void> {
            return changeWork(self, id, item, Change::Index, std::nullopt, reload, std::move(client),
                              std::move(signature));
        });
}

void FileCards::send(const QString& id, const TransferDevice& device)
{
    const std::optional<FileCard> found = card(id);
    if (!found || !found->transfer) {
        return;
    }
    const Reload reload{&TransferItem::deliverySummary, QStringLiteral("Sent to ") + device.name};
    run(id,
        [self = QPointer<FileCards>(this), id, item = *found->transfer, device,
         reload](std::shared_ptr<FileTransferClient> client, QString signature) -> Task<void> {
            return changeWork(self, id, item, Change::Send, device, reload, std::move(client),
                              std::move(signature));
        });
}

Task<void> FileCards::changeWork(QPointer<FileCards> self, QString id, TransferItem item, Change change,
                                 std::optional<TransferDevice> device, Reload reload,
                                 std::shared_ptr<FileTransferClient> client, QString signature)
{
    switch (change) {
    case Change::Send:
        // Change::Send comes only from send(), which passes a device with it; the other callers
        // pass none, so the dereference must stay in this case.
        co_await client->send(item, *device);
        break;
    case Change::Index:
        co_await client->index(item, std::nullopt);
        break;
    case Change::Keep:
    case Change::Expire:
        co_await client->setKept(item, change == Change::Keep);
        break;
    }
    // The change went through; a listing that fails now must not read as if it had not.
    auto listing = co_await detail::settle(client->list());
    if (!self || self->m_signature != signature) {
        co_return;
    }
    if (listing.error()) {
        self->setStatus(id, reload.done);
        self->setNotice(
            QStringLiteral("The file list could not be refreshed: ") +
            loggedErrorSentence(fileCardsLog, "Listing the files after a change", listing.error()));
        co_return;
    }
    // The match is on the service's id, because an uploaded card keeps the id it was created with.
    // After Keep, for example, the card takes the fresh item and shows its linkSummary().
    for (const TransferItem& listed : listing.take()) {
        if (listed.record.id == item.record.id) {
            if (FileCard* card = self->listed(id)) {
                card->transfer = listed;
                card->status = (listed.*reload.summary)();
                self->changed();
            }
            co_return;
        }
    }
    // The change succeeded but the item is not in the list, so the card keeps its old transfer and
    // shows the fixed sentence.
    self->setStatus(id, reload.done);
}

Task<QList<TransferDevice>> FileCards::destinations()
{
    return devicesOf(m_client);
}

// The client comes in by value, so the request holds on to it through the wait without touching
// FileCards.
Task<QList<TransferDevice>> FileCards::devicesOf(std::shared_ptr<FileTransferClient> client)
{
    if (!client) {
        throw AppError::message(QStringLiteral("Sign in to send files"));
    }
    co_return co_await client->devices();
}

// Changes only what is shown and does not save; for work started by run(), finishTask() saves
// later. An id whose card is gone is ignored.
void FileCards::setStatus(const QString& id, const QString& status)
{
    if (FileCard* card = listed(id)) {
        card->status = status;
        changed();
    }
}

void FileCards::run(const QString& id, Work work)
{
    if (m_tasks.contains(id)) {
        return;
    }
    if (!m_client) {
        setNotice(signInNotice);
        return;
    }
    if (FileCard* card = listed(id)) {
        card->busy = true;
        changed();
    }
    // The handle must be stored under the id: cancel() reaches the task through it, and ownsTask()
    // compares its token with that of the running task.
    m_tasks.insert(id, start(runWork(this, id, m_signature, m_client, std::move(work))));
}

Task<void> FileCards::runWork(FileCards* self, QString id, QString signature,
                              std::shared_ptr<FileTransferClient> client, Work work)
{
    // Settling turns a throw into a value, so a failed action still gets to finishTask() and the
    // card does not stay busy.
    auto outcome = co_await detail::settle(work(client, signature));
    if (!self->ownsTask(id, signature)) {
        co_return;
    }
    if (outcome.error()) {
        self->setStatus(id, loggedErrorSentence(fileCardsLog, "A file card action", outcome.error()));
    }
    self->finishTask(id, signature);
}

} // namespace quorvel
