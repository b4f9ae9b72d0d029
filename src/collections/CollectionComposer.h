#pragma once

#include "account/LibraryOwner.h"
#include "records/ClipList.h"
#include "runtime/Spawn.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"
#include "transfers/CollectionRecords.h"
#include "transfers/TransferWiring.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace quorvel {

class Library;
class FileTransferClient;
class ClipCopier;
class UserAccount;
struct Clip;
struct TransferItem;

// The state of the "Share collection" sheet: recent history items and the account's transfer files on offer,
// the ticked ones (at most 50), the collection's title, the one status line, and publishing, copying and
// revoking the link. The sheet only draws it and forwards input. Lives on the main thread; its tasks end
// with it.
class CollectionComposer : public QObject {
    Q_OBJECT

public:
    struct Environment {
        Library* library = nullptr;
        UserAccount* account = nullptr; // none: nobody is signed in
        // The program's clipboard writer that "Copy link" goes through; none leaves the button without
        // effect.
        ClipCopier* copier = nullptr;
        // Makes the sheet's transfer client; none: there is no transfer service, and the sheet says so.
        TransferClientFactory makeClient;
    };

    // The history items offered, newest first, before the files.
    static constexpr int historyLimit = 200;

    CollectionComposer(Environment environment, QSet<QString> initialIDs = {}, QObject* parent = nullptr);
    ~CollectionComposer() override;

    // --- State --------------------------------------------------------------------------------------------
    const QList<CollectionEntry>& entries() const { return m_entries; }
    const QSet<QString>& selected() const { return m_selected; }
    const QString& title() const { return m_title; }
    void setTitle(const QString& title);
    const QString& message() const { return m_message; }
    bool busy() const { return m_busy; }
    const std::optional<CollectionLink>& link() const { return m_link; }
    bool hasClient() const { return m_client != nullptr; }
    const std::shared_ptr<FileTransferClient>& client() const { return m_client; }
    // The create or revoke task that runs or ran last.
    const std::optional<TaskHandle>& work() const { return m_work; }

    // --- Derived texts ------------------------------------------------------------------------------------
    static QString introMessage();
    // "<n> selected · Anyone with the link can view these items. …"
    QString caption() const;
    QString createTitle() const; // "Create encrypted link", or "Creating…" while busy
    bool canCreate() const;      // not busy and something ticked
    // "Expires " and the link's expiry in the short date and time format; empty without a link.
    QString expiryLine() const;
    // The entry's kind with a capital first letter: "Text", "Link", "Image", "File".
    static QString kindTitle(const CollectionEntry& entry);

    // --- Entries ------------------------------------------------------------------------------------------
    static CollectionEntry entry(const Clip& item);
    static CollectionEntry entry(const TransferItem& file);
    // "clip:" + id of every item of `history` that may be shared: neither a Vault record nor deleted.
    static QSet<QString> eligibleHistoryIDs(const ClipList& history);

    // --- Lifecycle ----------------------------------------------------------------------------------------
    // The sheet came on screen: starts loading and watching the library and the account. The handle ends
    // when loading has.
    TaskHandle open();
    // The sheet went away: cancels the running work and forgets entries, ticks and link.
    void close();
    // "Done": cancels the running work and asks to be dismissed.
    void done();

    // --- Operations ---------------------------------------------------------------------------------------
    void setTicked(const QString& id, bool ticked);
    void create();
    void copyLink();
    void revoke();

signals:
    void entriesChanged();
    void selectionChanged();
    void titleChanged();
    void messageChanged();
    void busyChanged();
    void linkChanged();
    // The sheet should close (the user pressed "Done", or the account or the library changed).
    void dismissRequested();

private:
    void clear();
    void setMessage(const QString& message);
    void setBusy(bool busy);
    void setLink(std::optional<CollectionLink> link);
    void onHistoryChanged();
    void onOwnerChanged();

    static Task<void> load(QPointer<CollectionComposer> self);
    static Task<void> publish(QPointer<CollectionComposer> self, std::shared_ptr<FileTransferClient> client,
                              QString title, QList<CollectionEntry> items);
    static Task<void> withdrawLink(QPointer<CollectionComposer> self,
                                   std::shared_ptr<FileTransferClient> client, QString id);

    Environment m_environment;
    LibraryOwner m_owner;
    QSet<QString> m_initialIDs;
    QList<CollectionEntry> m_entries;
    QSet<QString> m_selected;
    QString m_title = QStringLiteral("Shared collection");
    QString m_message = introMessage();
    bool m_busy = false;
    std::optional<CollectionLink> m_link;
    std::shared_ptr<FileTransferClient> m_client;
    std::optional<TaskHandle> m_work;
    bool m_opened = false;
    // The owner seen when the sheet opened: a change of either closes the sheet.
    std::optional<QString> m_openedIdentity;
    std::optional<QString> m_openedPairingKey;

    TaskScope m_tasks; // last: its tasks end before the members they use
};

} // namespace quorvel
