/*
 * Takes files by path, queues them and sends them one at a time. upload() starts an uploadTask()
 * that first waits for the task in m_uploadTail and then takes its place as the tail, so uploads
 * run in the order they were queued. runUpload() does the steps and throws its failures, which
 * uploadTask() turns into a status before finishTask() frees the card. ownsTask() and finishTask()
 * also serve the other card actions, and deduplicate() keeps one card per key.
 */
#include "filecards/FileCards.h"

#include "filecards/FileCardsLog.h"
#include "runtime/AppError.h"
#include "runtime/Cancellation.h"
#include "runtime/Detached.h"
#include "runtime/RuntimeLog.h"
#include "transfers/TransferFormat.h"

#include <QFileInfo>

namespace quorvel {

namespace {

// Works on the path alone and touches no card, so runUpload() can run it detached. Existence is
// tested first, so that a moved file and a folder get different sentences.
qint64 measure(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        throw AppError::message(
            QStringLiteral("The source file moved. Copy it again from your file manager."));
    }
    if (!info.isFile()) {
        throw AppError::message(QStringLiteral("Choose a regular file. Compress folders first."));
    }
    return info.size();
}

// Also shown for an empty file. The limit is plain text here, apart from
// FileTransferClient::maximumSize, so the two must be changed together.
QString sizeSentence(qint64 size)
{
    return QStringLiteral("This file is ") + formatByteCount(size) +
           QStringLiteral(". Transfers support up to 100 MB per file.");
}

// The result points into the list, so the caller must keep the list in a variable for as long as
// it uses the item. For a repeated id the first item counts.
const TransferItem* firstWithID(const QList<TransferItem>& items, const QString& id)
{
    for (const TransferItem& item : items) {
        if (item.record.id == id) {
            return &item;
        }
    }
    return nullptr;
}

} // namespace

void FileCards::capture(const QStringList& paths, const FileCardBinding& binding, bool capturePaused)
{
    if (capturePaused) {
        setNotice(QStringLiteral("Capture is paused"));
        return;
    }
    configure(binding);
    for (const QString& path : paths) {
        FileCard card;
        card.name = QFileInfo(path).fileName();
        card.source = path;
        // The list receives a copy, so the local card still supplies the id below. Prepending puts
        // the last path on top: a, b ends up as b, a.
        m_cards.prepend(card);
        changed();
        upload(card.id);
    }
}

void FileCards::upload(const QString& id)
{
    if (m_tasks.contains(id)) {
        return;
    }
    FileCard* card = listed(id);
    if (!card || !card->source) {
        return;
    }
    card->busy = true;
    card->status = queuedStatus;
    changed();
    // With A, B and C queued in turn, B waits for A and C waits for B. The client and the uploaded
    // id are taken now, not when the turn comes, so a sign-in made meanwhile does not reach this
    // task.
    TaskHandle task =
        start(uploadTask(this, id, m_signature, m_uploadTail, *card->source, m_client, card->uploadedID));
    m_tasks.insert(id, task);
    m_uploadTail = task;
}

Task<void> FileCards::uploadTask(FileCards* self, QString id, QString signature,
                                 std::optional<TaskHandle> previous, QString source,
                                 std::shared_ptr<FileTransferClient> client,
                                 std::optional<QString> uploadedID)
{
    if (previous) {
        co_await previous->wait();
    }
    // The error stops here, so a failed upload marks its own card and the next one in line still
    // gets its turn.
    auto outcome = co_await detail::settle(runUpload(self, id, signature, source, client, uploadedID));
    if (!self->ownsTask(id, signature)) {
        co_return;
    }
    if (outcome.error()) {
        if (FileCard* card = self->listed(id)) {
            card->status = isCancelled()
                               ? FileCardCache::pausedStatus
                               : loggedErrorSentence(fileCardsLog, "Uploading a file card", outcome.error());
        }
    }
    self->finishTask(id, signature);
}

// Must be called from inside the task, since it compares the stored token with the current one. If
// a queued card is cancelled and then retried, the entry holds the new task's token, so the old
// task gets false and cannot clear the new one's busy mark.
bool FileCards::ownsTask(const QString& id, const QString& signature) const
{
    const auto entry = m_tasks.constFind(id);
    return m_signature == signature && entry != m_tasks.cend() &&
           entry->token() == currentCancellationToken();
}

void FileCards::finishTask(const QString& id, const QString& signature)
{
    if (!ownsTask(id, signature)) {
        return;
    }
    // The entry goes before changed(), so a listener that starts another action on this card is
    // not refused.
    m_tasks.remove(id);
    if (FileCard* card = listed(id)) {
        card->busy = false;
    }
    changed();
    persist();
}

// The steps of one upload; returns quietly when the binding changed, throws every failure.
Task<void> FileCards::runUpload(FileCards* self, QString id, QString signature, QString source,
                                std::shared_ptr<FileTransferClient> client, std::optional<QString> uploadedID)
{
    // The task may have been cancelled, or the binding changed, while it waited in the queue.
    checkCancellation();
    if (self->m_signature != signature) {
        co_return;
    }
    if (self->m_loading && !self->m_loading->isDone()) {
        const TaskHandle loading = *self->m_loading;
        co_await loading.wait();
    }
    auto probe = [source] { return measure(source); };
    const qint64 size = co_await detached(Priority::Utility, std::move(probe));
    checkCancellation();
    if (self->m_signature != signature) {
        co_return;
    }
    // The card is looked up anew after each wait, because the list may have been rebuilt meanwhile
    // and an older pointer would dangle.
    if (FileCard* card = self->listed(id)) {
        card->size = size;
        self->changed();
    }
    // Both ends are allowed: 1 byte and exactly maximumSize pass, while 0 bytes is refused.
    if (size < 1 || size > FileTransferClient::maximumSize) {
        throw AppError::message(sizeSentence(size));
    }
    if (!client) {
        // No account yet is a state the card shows, not a failure: it waits for a sign-in, and the log
        // gets no warning for every file copied meanwhile.
        if (FileCard* card = self->listed(id)) {
            card->status = QStringLiteral("Sign in through Settings to send this file.");
        }
        qCDebug(fileCardsLog) << "A file card waits for a sign-in before it is sent";
        co_return;
    }
    // A card whose upload is already recorded is only looked up in the service's list, so the file
    // is not sent twice.
    if (uploadedID) {
        const QList<TransferItem> items = co_await client->list();
        checkCancellation();
        if (self->m_signature != signature) {
            co_return;
        }
        const TransferItem* item = firstWithID(items, *uploadedID);
        if (!item) {
            throw AppError::message(QStringLiteral(
                "This upload is no longer available. Remove this card and copy the source file again."));
        }
        if (FileCard* card = self->listed(id)) {
            card->transfer = *item;
            card->status = item->deliverySummary();
            self->changed();
        }
        co_return;
    }
    if (FileCard* card = self->listed(id)) {
        card->status = QStringLiteral("Preparing secure transfer…");
        self->changed();
    }
    self->persist();
    QPointer<FileCards> guard(self);
    FileTransferClient::Prepared prepared = [guard, id, signature](QString pending) -> Task<void> {
        return onPrepared(guard, id, signature, std::move(pending));
    };
    FileTransferClient::Progress progress = [guard, id, signature](double fraction) -> Task<void> {
        return onProgress(guard, id, signature, fraction);
    };
    const QString transferID = co_await client->upload(source, std::move(prepared), std::move(progress));
    // Cancellation is not checked here: the file is already on the service, so its id must be
    // recorded even if the user has just cancelled.
    if (self->m_signature != signature) {
        co_return;
    }
    self->releaseStaged(id); // the service holds the file now
    if (FileCard* card = self->listed(id)) {
        card->uploadedID = transferID;
        card->status = QStringLiteral("Uploaded · refreshing…");
        self->changed();
    }
    // Saved before the list is requested, so the uploaded id survives if that request fails.
    self->persist();
    const QList<TransferItem> items = co_await client->list();
    checkCancellation();
    if (self->m_signature != signature) {
        co_return;
    }
    const TransferItem* item = firstWithID(items, transferID);
    // The upload itself succeeded. The sentence becomes the card's status, and since uploadedID is
    // set, a later reconcile() can still attach the transfer.
    if (!item) {
        throw AppError::message(QStringLiteral("Uploaded. Refresh Files to retrieve its actions."));
    }
    if (FileCard* card = self->listed(id)) {
        card->transfer = *item;
        card->status = item->deliverySummary();
    }
    // A refresh during the upload may have added a card of its own for the same transfer.
    self->deduplicate();
}

Task<void> FileCards::onPrepared(QPointer<FileCards> self, QString id, QString signature, QString pending)
{
    if (!self || self->m_signature != signature) {
        co_return;
    }
    if (FileCard* card = self->listed(id)) {
        // Saved at once below, so the unfinished upload stays known with the card, and remove()
        // asks the service to delete it as well.
        card->pendingUploadID = pending;
        card->status = QStringLiteral("Uploading · resume available");
        self->changed();
    }
    self->persist();
}

Task<void> FileCards::onProgress(QPointer<FileCards> self, QString id, QString signature, double fraction)
{
    if (!self || self->m_signature != signature) {
        co_return;
    }
    // Progress is shown but not saved. At 0.4 only the number changes; from 1 on the status says
    // that the file is being finalized.
    if (FileCard* card = self->listed(id)) {
        card->progress = fraction;
        if (fraction >= 1) {
            card->status = QStringLiteral("Finalizing file and indexing contents…");
        }
        self->changed();
    }
}

void FileCards::deduplicate()
{
    QSet<QString> seen;
    QList<FileCard> kept;
    kept.reserve(m_cards.size());
    for (FileCard& card : m_cards) {
        const std::optional<QString> key = card.key();
        // The first card with a key stays, and cards without a key are all kept: x, none, x
        // becomes x, none.
        if (key && seen.contains(*key)) {
            continue;
        }
        if (key) {
            seen.insert(*key);
        }
        kept.append(std::move(card));
    }
    // The kept cards were moved out of m_cards, so the old list must be replaced before anything
    // reads it.
    setCards(std::move(kept));
}

} // namespace quorvel
