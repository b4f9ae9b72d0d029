#pragma once

#include "filecards/FileCard.h"
#include "filecards/FileCardCache.h"
#include "filecards/FileCardContent.h"
#include "filecards/ItemProvider.h"
#include "platform/FileChooser.h"
#include "runtime/SerialExecutor.h"
#include "runtime/Spawn.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"
#include "transfers/FileTransferClient.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class LibraryOwner;

// Who the file cards belong to: the signed-in account (absent: "local") and the library key of the store's
// pairing, with whether that pairing is on the built-in project (only then are there transfers).
struct FileCardBinding {
    std::optional<QString> accountID;
    std::optional<QString> pairingKey;
    bool builtInProject = false;

    // The binding the library owner stands for now.
    static FileCardBinding of(const LibraryOwner& owner);

    QString owner() const;
    // The account id or "local", ":", and a digest of the pairing key (nothing without a pairing); the raw
    // key is never kept in it.
    QString signature() const;
};

// The file cards of the current binding: capture of copied files, the one-at-a-time upload queue,
// reconciliation with the service's listing and the per-card actions. Every result of a task is written
// only to the card listed with the task's card id at that moment, and only while the binding is still the
// one the task started under. Main thread only.
class FileCards : public QObject {
    Q_OBJECT

public:
    // Builds the transfer client of a signed-in, paired binding on the built-in project.
    using ClientFactory = std::function<std::shared_ptr<FileTransferClient>(const FileCardBinding&)>;

    FileCards(std::unique_ptr<FileCardCache> cache, ClientFactory makeClient, QObject* parent = nullptr);
    ~FileCards() override;

    const QList<FileCard>& cards() const { return m_cards; }
    const std::optional<QString>& notice() const { return m_notice; }
    void setNotice(std::optional<QString> notice);
    const std::optional<QString>& previewing() const { return m_previewing; }
    void setPreviewing(std::optional<QString> path);
    bool hasClient() const { return bool(m_client); }
    const QString& signature() const { return m_signature; }
    std::optional<FileCard> card(const QString& id) const;

    // Binds to the account and pairing; a change cancels every card task and loads the new owner's cards.
    void configure(const FileCardBinding& binding);
    // From now on, once the cards are bound, a change of `owner` (signing in or out, pairing, leaving the
    // library) binds them to the new owner at once instead of at the next refresh. `owner` must outlive the
    // cards or be destroyed first.
    void follow(const LibraryOwner& owner);
    // Whose cards these are: the binding of the owner they follow as it is now, else the one they were
    // last bound to (none yet: local and unpaired).
    FileCardBinding binding() const;

    // One new card per file (the last given ends up first), each queued for upload.
    void capture(const QStringList& paths, const FileCardBinding& binding, bool capturePaused);
    // Files handed over by other programs: one card per provider that offers a file ("Reading document…"),
    // staged as a private copy that then queues for upload like a copied file. The copy is deleted once
    // uploaded or when its card goes.
    void capture(const QList<std::shared_ptr<ItemProvider>>& providers, const FileCardBinding& binding,
                 bool capturePaused);
    // Where staged copies go; by default a private temporary folder of this user.
    void setStagingRoot(QString root) { m_stagingRoot = std::move(root); }
    // Queues the card's upload unless a task of the card runs or it has no source file.
    void upload(const QString& id);
    // Lists the transfers once (a refresh while one lists returns at once) and reconciles the cards.
    Task<void> refresh(FileCardBinding binding);

    // --- Per-card actions; each reports in the card's status line.
    // Runs the operation a card's button or menu entry names. Send needs a device (send()), so here it does
    // nothing; a Delete removes the card, so the views confirm it first.
    void perform(const QString& id, FileCardAction action);
    void cancel(const QString& id);
    // Puts the card's file on the clipboard: a verified download of its transfer, else its source file.
    void copy(const QString& id);
    // Shows the card's file (a download of its transfer, else its source) through `previewing`.
    void preview(const QString& id);
    // Saves a copy of the card's file where the save chooser says.
    void exportFile(const QString& id);
    void remove(const QString& id);
    void share(const QString& id);
    void revoke(const QString& id);
    void setKept(const QString& id);
    void index(const QString& id);
    void send(const QString& id, const TransferDevice& device);
    Task<QList<TransferDevice>> destinations();
    // Waits until every save started so far has reached the disk (or failed).
    Task<void> settled();
    // Whether a card task (upload or action) runs for the card.
    bool hasTask(const QString& id) const { return m_tasks.contains(id); }
    // Whether the card matches a search: `kind` "All" or "File", created within `days` (0: any age), and
    // every word of `query` ("type:file", "to:me", or text in its name or its transfer's search text).
    static bool matches(const FileCard& card, const QString& query, const QString& kind, int days,
                        double now);

    // Writes a link to the clipboard (with the marker that keeps the program's own poll from taking it).
    using LinkWriter = std::function<void(const QString& link)>;
    void setLinkWriter(LinkWriter writer) { m_writeLink = std::move(writer); }
    // Writes a file to the clipboard, with the same marker.
    using FileWriter = std::function<void(const QString& path)>;
    void setFileWriter(FileWriter writer) { m_writeFile = std::move(writer); }
    // Asks where to save a copy, offering a name; nothing when the user cancelled. Without one, saving a
    // copy ends without a message.
    void setChooser(std::unique_ptr<FileChooser> chooser) { m_chooser = std::move(chooser); }

    static inline const QString queuedStatus = QStringLiteral("Queued for upload…");
    static inline const QString signInNotice =
        QStringLiteral("Sign in through Settings to use file actions.");
    static inline const QString indexingStatus = QStringLiteral("Indexing contents…");
    // A card whose transfer the service still lists but this device can no longer open.
    static inline const QString unreadableStatus =
        QStringLiteral("This transfer could not be opened. Delete it from the Files window.");

signals:
    void cardsChanged();
    void noticeChanged();
    void previewingChanged();

private:
    using Work = std::function<Task<void>(std::shared_ptr<FileTransferClient>, QString signature)>;
    // How an action that changed the transfer reads once the listing is fetched again: the item's summary,
    // or `done` when the listing fails or no longer holds the transfer (the change itself went through).
    struct Reload {
        QString (TransferItem::*summary)() const;
        QString done;
    };

    FileCard* listed(const QString& id);
    void setCards(QList<FileCard> cards);
    void changed();
    void persist();
    void deduplicate();
    void reconcile(const TransferListing& listing);
    void run(const QString& id, Work work);
    // Whether the card's entry in the task map is still the task running now (a paused queued card hands
    // its entry back at once, and a retry may have taken it since).
    bool ownsTask(const QString& id, const QString& signature) const;
    void finishTask(const QString& id, const QString& signature);
    TaskHandle start(Task<void> task);

    static Task<void> loadCache(FileCards* self, QString owner, QString signature);
    static Task<void> saveCache(FileCards* self, QList<FileCard> cards, QString owner, quint64 version,
                                QString signature);
    static Task<void> uploadTask(FileCards* self, QString id, QString signature,
                                 std::optional<TaskHandle> previous, QString source,
                                 std::shared_ptr<FileTransferClient> client,
                                 std::optional<QString> uploadedID);
    static Task<void> runUpload(FileCards* self, QString id, QString signature, QString source,
                                std::shared_ptr<FileTransferClient> client,
                                std::optional<QString> uploadedID);
    static Task<void> stagingTask(FileCards* self, QString id, QString signature,
                                  std::shared_ptr<ItemProvider> provider, QString type, QString root);
    // Deletes the staged copy behind the card (if it has one), or behind every card.
    void releaseStaged(const QString& id);
    void releaseAllStaged();
    static Task<void> onPrepared(QPointer<FileCards> self, QString id, QString signature, QString pending);
    static Task<void> onProgress(QPointer<FileCards> self, QString id, QString signature, double fraction);
    static Task<void> refreshTask(QPointer<FileCards> self, FileCardBinding binding);
    static Task<QList<TransferDevice>> devicesOf(std::shared_ptr<FileTransferClient> client);
    enum class Change { Send, Index, Keep, Expire };
    void setStatus(const QString& id, const QString& status);
    static Task<void> removeWork(QPointer<FileCards> self, QString id, QString target,
                                 std::shared_ptr<FileTransferClient> client, QString signature);
    void runLink(const QString& id, bool sharing);
    enum class Use { Copy, Preview, Export };
    void runLocal(const QString& id, Use use);
    static Task<void> localWork(QPointer<FileCards> self, FileCard card, Use use,
                                std::shared_ptr<FileTransferClient> client, QString signature);
    static Task<void> linkWork(QPointer<FileCards> self, QString id, TransferItem item, bool sharing,
                               std::shared_ptr<FileTransferClient> client, QString signature);
    static Task<void> changeWork(QPointer<FileCards> self, QString id, TransferItem item, Change change,
                                 std::optional<TransferDevice> device, Reload reload,
                                 std::shared_ptr<FileTransferClient> client, QString signature);
    static Task<void> runWork(FileCards* self, QString id, QString signature,
                              std::shared_ptr<FileTransferClient> client, Work work);

    std::unique_ptr<FileCardCache> m_cache;
    ClientFactory m_makeClient;
    LinkWriter m_writeLink;
    FileWriter m_writeFile;
    std::unique_ptr<FileChooser> m_chooser;
    std::optional<QString> m_stagingRoot;
    QHash<QString, QString> m_staged; // card id -> its staged copy's folder
    QList<FileCard> m_cards;
    std::optional<QString> m_notice;
    std::optional<QString> m_previewing;
    bool m_cacheWritable = false;
    std::shared_ptr<FileTransferClient> m_client;
    QString m_signature;
    FileCardBinding m_binding;
    QPointer<const LibraryOwner> m_followed;
    QString m_owner = QStringLiteral("local");
    QSet<QString> m_announced;
    QHash<QString, TaskHandle> m_tasks;
    std::optional<TaskHandle> m_loading;
    std::optional<TaskHandle> m_uploadTail;
    bool m_refreshing = false;
    quint64 m_version = 0;
    SerialExecutor m_cacheExecutor;
    TaskScope m_scope; // last: its tasks go before the state they use
};

} // namespace quorvel
