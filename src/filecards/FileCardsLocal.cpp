/*
 * Handles the actions that need the card's file on this machine (copy, preview and save) and the
 * test that decides whether a card fits a search. The three actions share runLocal(), which passes
 * a snapshot of the card through run() to localWork(). That obtains one path from localFile() and
 * then branches on the use. matches() stands apart: it reads only its arguments and changes
 * nothing.
 */
#include "filecards/FileCards.h"

#include "platform/FilePreviewSupport.h"
#include "runtime/AppError.h"
#include "runtime/Cancellation.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

namespace quorvel {

namespace {

// The card's file on this machine: a verified download of its transfer (also when the source is still
// there, so that what is copied is what the service holds), else its source file. `missing` is the
// sentence for a card that has neither; `sourceMustExist` whether a source path that is gone counts as
// missing.
Task<QString> localFile(std::shared_ptr<FileTransferClient> client, std::optional<TransferItem> transfer,
                        std::optional<QString> source, bool sourceMustExist, QString missing)
{
    if (transfer) {
        // The download wants a progress callback, but these actions show no progress, so it gets
        // one that does nothing.
        FileTransferClient::Progress ignored = [](double) -> Task<void> { co_return; };
        co_return co_await client->download(*transfer, true, std::move(ignored));
    }
    if (source && (!sourceMustExist || QFileInfo::exists(*source))) {
        co_return *source;
    }
    throw AppError::message(missing);
}

} // namespace

void FileCards::copy(const QString& id)
{
    runLocal(id, Use::Copy);
}

void FileCards::preview(const QString& id)
{
    const std::optional<FileCard> found = card(id);
    if (!found) {
        return;
    }
    // The format is judged by the card's name before run(), so a file that cannot be previewed is
    // not downloaded first.
    if (!FilePreviewSupport::allows(found->name)) {
        setNotice(QStringLiteral(
            "Preview is not available for this format. Use Save file to open it in an appropriate app."));
        return;
    }
    runLocal(id, Use::Preview);
}

void FileCards::exportFile(const QString& id)
{
    runLocal(id, Use::Export);
}

void FileCards::runLocal(const QString& id, Use use)
{
    const std::optional<FileCard> found = card(id);
    if (!found) {
        return;
    }
    run(id,
        [self = QPointer<FileCards>(this), card = *found, use](std::shared_ptr<FileTransferClient> client,
                                                               QString signature) -> Task<void> {
            return localWork(self, card, use, std::move(client), std::move(signature));
        });
}

Task<void> FileCards::localWork(QPointer<FileCards> self, FileCard card, Use use,
                                std::shared_ptr<FileTransferClient> client, QString signature)
{
    QString missing;
    switch (use) {
    case Use::Copy:
        missing = QStringLiteral("The source file moved. Copy it again from your file manager.");
        break;
    case Use::Preview:
        missing = QStringLiteral("The file is not ready for preview");
        break;
    case Use::Export:
        missing = QStringLiteral("Copy the source file again");
        break;
    }
    // Export skips the existence check: a source path is passed on as it is and saveCopy() is the
    // first to open it. Its missing sentence therefore appears only for a card with neither a
    // transfer nor a source.
    const QString path = co_await localFile(client, card.transfer, card.source, use != Use::Export, missing);
    checkCancellation();
    if (!self || self->m_signature != signature) {
        co_return;
    }
    if (use == Use::Copy) {
        if (self->m_writeFile) {
            self->m_writeFile(path);
        }
        self->setStatus(card.id,
                        QStringLiteral("File copied. Paste it into your file manager or another app."));
        co_return;
    }
    if (use == Use::Preview) {
        self->setPreviewing(path);
        co_return;
    }
    if (!self->m_chooser) {
        co_return;
    }
    const std::optional<QString> destination = co_await self->m_chooser->chooseSaveLocation(
        QStringLiteral("Save file"), FileTransferClient::safeName(card.name));
    // Closing the dialog without a choice is no failure: the card keeps its status, and runWork()
    // clears the busy mark.
    if (!destination || destination->isEmpty()) {
        co_return;
    }
    co_await FileTransferClient::saveCopy(path, *destination);
    // The report follows the copy, so a save that threw is not reported as saved. A card with only
    // a local source has nothing to report on.
    if (card.transfer) {
        co_await client->report(*card.transfer, QStringLiteral("saved"), 100);
    }
    // The dialog and the copy may have taken long, so the owner and the signature are checked
    // again. The saved file stays either way.
    if (self && self->m_signature == signature) {
        self->setStatus(card.id, QStringLiteral("Saved to ") + QFileInfo(*destination).fileName());
    }
}

bool FileCards::matches(const FileCard& card, const QString& query, const QString& kind, int days, double now)
{
    if (kind != QStringLiteral("All") && kind != QStringLiteral("File")) {
        return false;
    }
    // Zero days means no limit. With days = 7 and now = 1000000 the cutoff is 1000000 - 604800 =
    // 395200 seconds, and a card created exactly then still passes.
    if (days != 0 && card.created < now - double(days) * 86400.0) {
        return false;
    }
    const bool incoming = card.transfer && card.transfer->incomingFrom;
    // The space keeps a search word from matching across the end of the name and the start of the
    // indexed text.
    QString haystack = card.name + QLatin1Char(' ');
    if (card.transfer && card.transfer->search) {
        haystack += card.transfer->search->text;
    }
    // Lower case lets the filters be typed in any case. "Type:File invoice" becomes two words: the
    // first passes as a filter, and the second must occur in the name or the text. Every word has
    // to pass, and an empty query passes every card that got this far.
    const QStringList words =
        query.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        if (word.startsWith(QStringLiteral("type:"))) {
            if (word != QStringLiteral("type:file")) {
                return false;
            }
        } else if (word == QStringLiteral("to:me")) {
            if (!incoming) {
                return false;
            }
        } else if (!haystack.contains(word, Qt::CaseInsensitive)) {
            return false;
        }
    }
    return true;
}

} // namespace quorvel
