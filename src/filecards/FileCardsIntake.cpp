/*
 * Turns copied content offered by item providers into files in a private folder and passes them to
 * the upload queue. A provider that offers a file gets a busy card at once, while stagingTask()
 * waits for any loading to end, stages the file below m_stagingRoot and calls upload(). m_staged
 * maps the card id to the staged folder until releaseStaged() or releaseAllStaged() deletes it.
 */
#include "filecards/FileCards.h"

#include "filecards/FileCardsLog.h"
#include "filecards/FileIntake.h"
#include "platform/PrivateFiles.h"
#include "runtime/Cancellation.h"
#include "runtime/RuntimeLog.h"

#include <QDir>
#include <QFileInfo>

namespace quorvel {

void FileCards::capture(const QList<std::shared_ptr<ItemProvider>>& providers, const FileCardBinding& binding,
                        bool capturePaused)
{
    if (capturePaused) {
        setNotice(QStringLiteral("Capture is paused"));
        return;
    }
    configure(binding);
    for (const std::shared_ptr<ItemProvider>& provider : providers) {
        const std::optional<QString> type = FileIntake::fileType(provider->typeIdentifiers());
        if (!type) {
            continue;
        }
        // The folder is made when the first file turns up and is then reused. If it cannot be
        // made, the loop ends before a card is added for this provider.
        if (!m_stagingRoot) {
            try {
                m_stagingRoot = privateTemporaryFolder(QStringLiteral("Quorvel-captured-files"));
            } catch (const std::exception& failure) {
                setNotice(loggedErrorSentence(fileCardsLog, "Making the folder for copied files", failure));
                return;
            }
        }
        FileCard card;
        card.name = provider->suggestedName().value_or(QStringLiteral("Copied document"));
        card.status = QStringLiteral("Reading document…");
        card.busy = true;
        m_cards.prepend(card);
        changed();
        m_tasks.insert(card.id,
                       start(stagingTask(this, card.id, m_signature, provider, *type, *m_stagingRoot)));
    }
}

Task<void> FileCards::stagingTask(FileCards* self, QString id, QString signature,
                                  std::shared_ptr<ItemProvider> provider, QString type, QString root)
{
    if (self->m_loading && !self->m_loading->isDone()) {
        const TaskHandle loading = *self->m_loading;
        co_await loading.wait();
    }
    auto outcome = co_await detail::settle(FileIntake::stage(std::move(provider), std::move(type), root));
    const bool current = self->ownsTask(id, signature);
    if (!outcome.error()) {
        const QString path = outcome.take();
        // The folder enters m_staged only in the other branch, so a file that arrives after a
        // cancel or for another binding must be deleted here or it would be left behind.
        if (!current || isCancelled()) {
            QDir(FileIntake::folderOf(path)).removeRecursively();
        } else {
            self->m_staged.insert(id, FileIntake::folderOf(path));
            if (FileCard* card = self->listed(id)) {
                card->source = path;
                card->name = QFileInfo(path).fileName();
                card->busy = false;
            }
            // This must come before upload(), which returns at once while the id is still in
            // m_tasks.
            self->m_tasks.remove(id);
            self->changed();
            self->upload(id);
            co_return;
        }
    }
    if (!current) {
        co_return;
    }
    self->m_tasks.remove(id);
    if (FileCard* card = self->listed(id)) {
        card->busy = false;
        // Cancellation is asked about first, because a file that arrived in spite of the cancel
        // leaves no error to describe.
        card->status = isCancelled()
                           ? QStringLiteral("Reading cancelled. Copy the file again to retry.")
                           : loggedErrorSentence(fileCardsLog, "Reading a copied file", outcome.error());
    }
    self->changed();
    self->persist();
}

// A card captured by path has no entry here, so the user's own file is not touched.
void FileCards::releaseStaged(const QString& id)
{
    const auto found = m_staged.constFind(id);
    if (found == m_staged.cend()) {
        return;
    }
    QDir(*found).removeRecursively();
    m_staged.erase(found);
}

void FileCards::releaseAllStaged()
{
    for (const QString& folder : std::as_const(m_staged)) {
        QDir(folder).removeRecursively();
    }
    m_staged.clear();
}

} // namespace quorvel
