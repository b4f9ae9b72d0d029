#pragma once

#include "platform/FileChooser.h"
#include "runtime/Spawn.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"
#include "transfers/FileTransferClient.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class Library;
class LibraryOwner;
class UserAccount;

// What the Files window needs of the library besides its owner: this device, and the preferences the
// device's chosen name is kept in.
struct FileTransfersLibrary {
    QString deviceID;
    // The current name (it changes when the user renames this device).
    std::function<QString()> deviceName;
    // Where a new device name is written; empty: it is used but not kept.
    std::shared_ptr<Preferences> preferences;

    // What the Files window needs of `library`, which must outlive the window.
    static FileTransfersLibrary of(const Library& library);
};

// The state behind the Files window: a transfer client for the signed-in account, the user's actions run on
// it one at a time, the list reloaded after every change, and each outcome in one status line.
//
// Whose transfers they are comes from the library owner: the account and the library key are read there when
// the model is configured and again at every token request and reload, and once configured, the model closes
// itself when the signed-in account changes ("The account changed. Reopen Files.").
//
// Lives on the main thread. Every operation runs in the model's task scope, so the model's destruction
// cancels what still runs. An action asked for while the window's periodic refresh runs is not lost: it
// waits for the refresh and runs after it (the first such action; later ones are ignored, as is any action
// asked for while another action runs).
class FileTransfersModel : public QObject {
    Q_OBJECT

public:
    // Makes the client from the options the model fills (key, access, device): the program's transfer-client
    // factory, or one pointed at a fake service. Without one there is no transfer service to reach.
    using ClientFactory = std::function<std::shared_ptr<FileTransferClient>(FileTransferClient::Options)>;

    // Whether a file of this name gets a preview (decided by the file name alone).
    using PreviewSupport = std::function<bool(const QString& name)>;

    // The account and the owner must outlive the model.
    FileTransfersModel(UserAccount& account, const LibraryOwner& owner, FileChooser& chooser,
                       PreviewSupport previewSupport, ClientFactory makeClient = {},
                       QObject* parent = nullptr);
    ~FileTransfersModel() override;

    const LibraryOwner& owner() const { return m_libraryOwner; }

    // --- Published state --------------------------------------------------------------------------------
    const std::optional<QString>& previewing() const { return m_previewing; }
    const QList<TransferItem>& items() const { return m_items; }
    // The ids of the listed transfers that could not be opened (another library key, damaged rows), and
    // what the window says about them ("2 transfers could not be opened. You can delete them."; empty when
    // there are none). They stay on the service until deleteUnreadable().
    const QList<QString>& unreadable() const { return m_unreadable; }
    QString unreadableNotice() const;
    const QString& message() const { return m_message; }
    bool busy() const { return m_busy; }
    double progress() const { return m_progress; }
    const std::optional<QUrl>& sharingURL() const { return m_sharingURL; }
    bool configured() const { return m_client != nullptr; }
    // Whether an action asked for now would run: idle with a client, or only a refresh runs and no other
    // action waits for it yet. Changes are signalled with busyChanged().
    bool acceptsAction() const;
    // A dialog of the window is open: the periodic refresh waits until it closes.
    bool dialogOpen() const { return m_dialogs > 0; }

    void setMessage(const QString& message);
    // The window tells the model while one of its own dialogs (device picker, confirmation) is open.
    void setDialogOpen(bool open);

    // --- Operations -------------------------------------------------------------------------------------
    void configure(FileTransfersLibrary library);
    void configure(const Library& library);
    void refresh();
    // The window's timer: a refresh unless an operation runs or a dialog is open.
    void periodicRefresh();
    // Cancels the running operation and forgets an action that waited for it.
    void cancel();
    // Cancels what runs (the file dialog it asked for included), forgets the client and clears what is shown,
    // removing the decrypted copies.
    void close();

    void upload(QString path);
    // Asks for a file (asynchronously) and uploads it.
    void chooseAndUpload();
    void download(TransferItem item);
    void preview(TransferItem item);
    // Forgets the shown preview and removes its decrypted copy.
    void closePreview();
    void share(TransferItem item);
    void setKept(TransferItem item);
    void revoke(TransferItem item);
    void deleteTransfer(TransferItem item);
    // Deletes every transfer that could not be opened, by id.
    void deleteUnreadable();
    void index(TransferItem item);
    void send(TransferItem item, TransferDevice device);
    void renameDevice(QString name);

    // The devices a file can be sent to; throws "Sign in to send files" without a client.
    Task<QList<TransferDevice>> destinations();

signals:
    void previewingChanged();
    void itemsChanged();
    void unreadableChanged();
    void messageChanged();
    void busyChanged();
    void progressChanged();
    void sharingURLChanged();

private:
    friend struct FileTransfersWork;
    using Work =
        std::function<Task<void>(FileTransfersModel* self, std::shared_ptr<FileTransferClient> client)>;
    enum class Kind { Action, Refresh };

    void run(Work work, Kind kind = Kind::Action);
    static Task<void> operation(QPointer<FileTransfersModel> self, std::shared_ptr<FileTransferClient> client,
                                Work work);
    void finishOperation();
    static Task<void> reload(FileTransfersModel* self, std::shared_ptr<FileTransferClient> client);
    static Task<void> refreshWork(FileTransfersModel* self, std::shared_ptr<FileTransferClient> client);
    FileTransferClient::Progress progressSink();

    void setBusy(bool busy);
    void setProgress(double progress);
    void setItems(QList<TransferItem> items);
    void setUnreadable(QList<QString> ids);
    void setSharingURL(std::optional<QUrl> url);
    void setPreviewing(std::optional<QString> path);
    void accountChanged();
    static Task<QString> accessToken(QPointer<UserAccount> account, QPointer<const LibraryOwner> libraryOwner,
                                     QString key, QString owner, bool force);

    UserAccount& m_account;
    const LibraryOwner& m_libraryOwner;
    FileChooser& m_chooser;
    PreviewSupport m_previewSupport;
    ClientFactory m_makeClient;

    std::optional<QString> m_previewing;
    QList<TransferItem> m_items;
    QList<QString> m_unreadable;
    QString m_message;
    bool m_busy = false;
    double m_progress = 0;
    std::optional<QUrl> m_sharingURL;
    std::shared_ptr<FileTransferClient> m_client;
    std::optional<QString> m_owner; // the account the client was made for
    bool m_configured = false;
    std::optional<TaskHandle> m_operation;
    Kind m_runningKind = Kind::Action;
    std::optional<Work> m_queued;         // an action asked for during a refresh
    std::optional<TaskHandle> m_choosing; // the file dialog of "Upload file"
    int m_dialogs = 0;
    TaskScope m_tasks;
};

} // namespace quorvel
