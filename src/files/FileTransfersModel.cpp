/*
 * Runs the Files window's operations one at a time and publishes their state through change
 * signals. configure builds a client bound to the current account and library. Each action wraps a
 * coroutine of FileTransfersWork and passes it to run, which starts it, queues one action behind a
 * refresh, or drops it. operation awaits the work, turns errors into the message and calls
 * finishOperation, which starts the queued action. Most actions end by reloading the listing, and
 * close cancels the work and clears what is shown.
 */
#include "files/FileTransfersModel.h"

#include "account/LibraryOwner.h"
#include "account/UserAccount.h"
#include "runtime/AppError.h"
#include "runtime/Cancellation.h"
#include "runtime/RuntimeLog.h"
#include "store/Library.h"
#include "widgets/WindowsLog.h"

#include <QDir>
#include <QFileInfo>

#include <type_traits>

namespace quorvel {

namespace {

const QString signInFirst = QStringLiteral("Sign in through Settings to transfer files.");

// Gives progress callbacks a task to return when they have nothing to wait for.
Task<void> nothing()
{
    co_return;
}

// Downloads live alone in a folder of their own: removing that folder leaves no decrypted copy behind.
void removeDownloadFolder(const QString& file)
{
    // Deletes everything beside the file as well, so only a path returned by the client's download
    // may be passed in.
    QDir(QFileInfo(file).path()).removeRecursively();
}

// Removes a download's folder when the step that holds it ends however it ends: saved, cancelled, failed, or
// destroyed with the closed window while the save dialog was open.
class DownloadFolderRemoval {
public:
    explicit DownloadFolderRemoval(QString file) : m_file(std::move(file)) {}
    ~DownloadFolderRemoval() { removeDownloadFolder(m_file); }
    // A copy would delete the folder at its own end, while the original still needs the file.
    DownloadFolderRemoval(const DownloadFolderRemoval&) = delete;
    DownloadFolderRemoval& operator=(const DownloadFolderRemoval&) = delete;

private:
    QString m_file;
};

} // namespace

FileTransfersLibrary FileTransfersLibrary::of(const Library& library)
{
    const QPointer<const Library> held(&library);
    FileTransfersLibrary files;
    files.deviceID = library.deviceID();
    // The name is looked up when asked for, through a guarded pointer: a library that is gone
    // gives an empty name, not a dangling access.
    files.deviceName = [held] { return held ? held->deviceName() : QString(); };
    // The library reads the chosen name from its preferences: a rename must land there.
    files.preferences = library.services().preferences;
    return files;
}

// Account, owner and chooser are held by reference and must outlive the model.
FileTransfersModel::FileTransfersModel(UserAccount& account, const LibraryOwner& owner, FileChooser& chooser,
                                       PreviewSupport previewSupport, ClientFactory makeClient,
                                       QObject* parent)
    : QObject(parent), m_account(account), m_libraryOwner(owner), m_chooser(chooser),
      m_previewSupport(std::move(previewSupport)), m_makeClient(std::move(makeClient))
{
    connect(&owner, &LibraryOwner::accountChanged, this, &FileTransfersModel::accountChanged);
}

FileTransfersModel::~FileTransfersModel()
{
    // Removes the folder directly instead of through setPreviewing, so no change signal is sent
    // from an object being destroyed.
    if (m_previewing) {
        removeDownloadFolder(*m_previewing);
    }
}

// --- Published state ---------------------------------------------------------------------------------------

void FileTransfersModel::setMessage(const QString& message)
{
    if (m_message != message) {
        m_message = message;
        emit messageChanged();
    }
}

void FileTransfersModel::setBusy(bool busy)
{
    if (m_busy != busy) {
        m_busy = busy;
        emit busyChanged();
    }
}

void FileTransfersModel::setProgress(double progress)
{
    if (m_progress != progress) {
        m_progress = progress;
        emit progressChanged();
    }
}

void FileTransfersModel::setItems(QList<TransferItem> items)
{
    // Emits even for an equal list, unlike the other setters: the texts of a row also depend on
    // the time, so the view may have to change anyway.
    m_items = std::move(items);
    emit itemsChanged();
}

void FileTransfersModel::setUnreadable(QList<QString> ids)
{
    if (m_unreadable != ids) {
        m_unreadable = std::move(ids);
        emit unreadableChanged();
    }
}

QString FileTransfersModel::unreadableNotice() const
{
    return TransferListing{{}, m_unreadable}.notice();
}

void FileTransfersModel::setSharingURL(std::optional<QUrl> url)
{
    if (m_sharingURL != url) {
        m_sharingURL = std::move(url);
        emit sharingURLChanged();
    }
}

void FileTransfersModel::setPreviewing(std::optional<QString> path)
{
    // This test must come first: setting the same path again would otherwise delete the folder of
    // the file being previewed.
    if (m_previewing == path) {
        return;
    }
    if (m_previewing) {
        removeDownloadFolder(*m_previewing);
    }
    m_previewing = std::move(path);
    emit previewingChanged();
}

void FileTransfersModel::setDialogOpen(bool open)
{
    // Counts open dialogs, so with two open, closing one leaves 1 and the periodic refresh stays
    // paused. A close without a matching open stays at 0.
    m_dialogs = std::max(0, m_dialogs + (open ? 1 : -1));
}

// --- Set-up and the operation machinery
// ---------------------------------------------------------------------

void FileTransfersModel::configure(const Library& library)
{
    configure(FileTransfersLibrary::of(library));
}

void FileTransfersModel::configure(FileTransfersLibrary library)
{
    // Set before the sign-in checks, so a window that only showed the sign-in message also reacts
    // when the account changes later.
    m_configured = true;
    const std::optional<QString> accountID = m_libraryOwner.currentAccountID();
    const std::optional<QString> libraryKey = m_libraryOwner.currentLibraryKey();
    if (!accountID || !libraryKey || !m_libraryOwner.currentlyOnAccountProject() || !m_makeClient) {
        setMessage(signInFirst);
        return;
    }
    // Remembered so that reload can tell whether a listing still belongs to the signed-in account.
    m_owner = accountID;
    FileTransferClient::Options options;
    options.libraryKey = *libraryKey;
    options.deviceID = library.deviceID;
    options.deviceName = library.deviceName ? library.deviceName() : QString();
    options.preferences = library.preferences;
    // The client can outlive this model inside a running operation, so the closure holds guarded
    // pointers and its own copies of the key and the account id, fixed at this moment.
    options.access = [account = QPointer<UserAccount>(&m_account),
                      libraryOwner = QPointer<const LibraryOwner>(&m_libraryOwner), key = *libraryKey,
                      owner = *accountID](bool force) {
        return accessToken(account, libraryOwner, key, owner, force);
    };
    m_client = m_makeClient(std::move(options));
    run(refreshWork, Kind::Refresh);
}

void FileTransfersModel::accountChanged()
{
    // Only a window that has shown an account's transfers says so; it is not configured again; reopening
    // the window makes a fresh model.
    if (!m_configured) {
        return;
    }
    // Closing drops the client, so no further action starts; the message is set afterwards and
    // tells the user how to go on.
    close();
    setMessage(QStringLiteral("The account changed. Reopen Files."));
}

Task<QString> FileTransfersModel::accessToken(QPointer<UserAccount> account,
                                              QPointer<const LibraryOwner> libraryOwner, QString key,
                                              QString owner, bool force)
{
    // Checked at each request for access, because the client keeps asking long after configure. A
    // changed library stops it here, before the account is asked.
    if (!libraryOwner || libraryOwner->currentLibraryKey() != key) {
        throw AppError::message(QStringLiteral("The library changed. Reopen Files."));
    }
    if (!account) {
        throw AppError::message(QStringLiteral("Sign in to your Quorvel account to transfer files"));
    }
    co_return co_await account->fileTransferAccess(owner, force);
}

// Has three outcomes: idle, the work starts; during a refresh, one action is kept for later;
// otherwise the work is dropped. If Download is clicked during a refresh and then Share, Download
// follows the refresh and Share is ignored.
void FileTransfersModel::run(Work work, Kind kind)
{
    if (!m_client) {
        return;
    }
    if (m_busy) {
        // A user's action must not vanish because the periodic refresh happened to run: it follows it.
        if (m_runningKind == Kind::Refresh && kind == Kind::Action && !m_queued) {
            m_queued = std::move(work);
            // The busy flag itself has not changed, but acceptsAction now answers false, and
            // listeners learn that only through this signal.
            emit busyChanged(); // no further action is taken now
        }
        return;
    }
    m_runningKind = kind; // before the busy signal: the window reads it to enable its actions
    setBusy(true);
    setProgress(0);
    // The task gets its own share of the client, so close can reset m_client while the operation
    // is still unwinding.
    m_operation = m_tasks.spawn(operation(QPointer<FileTransfersModel>(this), m_client, std::move(work)));
}

Task<void> FileTransfersModel::operation(QPointer<FileTransfersModel> self,
                                         std::shared_ptr<FileTransferClient> client, Work work)
{
    try {
        // The closure is a parameter of this coroutine and so stays alive for as long as the task
        // it returned is being awaited.
        co_await work(self.data(), client);
    } catch (...) {
        if (self) {
            // Whether it was cancelled is read from the task, not from the exception type, so an
            // error that a cancellation causes on its way is reported as a cancellation and not
            // logged.
            self->setMessage(isCancelled() ? QStringLiteral("Transfer cancelled.")
                                           : loggedErrorSentence(windowsLog, "A Files window operation",
                                                                 std::current_exception()));
        }
    }
    // Reached after success, failure and cancellation alike; without it the model would stay busy
    // and refuse further work.
    if (self) {
        self->finishOperation();
    }
}

void FileTransfersModel::finishOperation()
{
    m_operation.reset();
    // Must come before the queued work is run, since run would still see a busy model and drop it.
    setBusy(false);
    if (m_queued) {
        Work next = std::move(*m_queued);
        // Emptied before run, so the queue is free again and acceptsAction judges the next
        // operation by its own kind.
        m_queued.reset();
        run(std::move(next));
    }
}

FileTransferClient::Progress FileTransfersModel::progressSink()
{
    // The sink may be called after the model is gone; the guarded pointer then makes it do
    // nothing.
    return [self = QPointer<FileTransfersModel>(this)](double fraction) {
        if (self) {
            self->setProgress(fraction);
        }
        return nothing();
    };
}

Task<void> FileTransfersModel::reload(FileTransfersModel* self, std::shared_ptr<FileTransferClient> client)
{
    TransferListing listing = co_await client->listing();
    // Both checks stand between the await and the first change, so a listing that arrives after a
    // cancellation or for an earlier account is never shown.
    checkCancellation();
    if (self->m_owner != self->m_libraryOwner.currentAccountID()) {
        throw AppError::message(QStringLiteral("The signed-in account changed"));
    }
    self->setItems(std::move(listing.items));
    self->setUnreadable(std::move(listing.unreadable));
}

Task<void> FileTransfersModel::refreshWork(FileTransfersModel* self,
                                           std::shared_ptr<FileTransferClient> client)
{
    co_await reload(self, client);
    self->setMessage(self->m_items.isEmpty()
                         ? QStringLiteral("No files yet. Upload one to send it to another device.")
                         : QStringLiteral("Files are up to date."));
}

void FileTransfersModel::refresh()
{
    run(refreshWork, Kind::Refresh);
}

void FileTransfersModel::periodicRefresh()
{
    // Skips its turn instead of waiting: a later tick comes anyway, and the listing stays still
    // under an open dialog. The save dialog of a download needs no count, as its operation keeps
    // the model busy.
    if (!m_busy && m_dialogs == 0) {
        refresh();
    }
}

bool FileTransfersModel::acceptsAction() const
{
    // Mirrors the conditions in run: true exactly when an action handed over now would be started
    // or queued.
    return m_client && (!m_busy || (m_runningKind == Kind::Refresh && !m_queued));
}

void FileTransfersModel::cancel()
{
    // The queued action goes first; otherwise finishOperation would start it as soon as the
    // cancelled operation ends.
    if (m_queued) {
        m_queued.reset();
        emit busyChanged();
    }
    if (m_operation) {
        // The operation is only asked to stop. The model stays busy until it has unwound and
        // finishOperation has run.
        m_operation->cancel();
    }
}

void FileTransfersModel::close()
{
    cancel();
    if (m_choosing) {
        m_choosing->cancel();
        m_choosing.reset();
    }
    // Besides closing the preview, this deletes its downloaded file.
    setPreviewing(std::nullopt);
    setItems({});
    setUnreadable({});
    setSharingURL(std::nullopt);
    // Without a client, run returns at once and acceptsAction is false until configure is called
    // again.
    m_client.reset();
}

Task<QList<TransferDevice>> FileTransfersModel::destinations()
{
    if (!m_client) {
        throw AppError::message(QStringLiteral("Sign in to send files"));
    }
    // A local share keeps the client alive if close runs during the await. The call bypasses run,
    // so it works while an operation is busy, and its errors go to the caller.
    const std::shared_ptr<FileTransferClient> client = m_client;
    co_return co_await client->devices();
}

// --- Actions ---------------------------------------------------------------------------------------------

// The steps of each action, as coroutines that take everything by value. `self` stays valid while they
// run: the model's task scope destroys them before the model goes.
struct FileTransfersWork {
    using Model = FileTransfersModel;
    using Client = std::shared_ptr<FileTransferClient>;

    static Task<void> upload(Model* self, Client client, QString path)
    {
        self->setMessage(QStringLiteral("Uploading ") + QFileInfo(path).fileName() + QStringLiteral("…"));
        const FileTransferClient::Prepared noHook;
        const FileTransferClient::Progress progress = self->progressSink();
        co_await client->upload(path, noHook, progress);
        // Runs inside the same operation, so the new file is listed before the final message. If
        // the reload fails, its error is shown instead.
        co_await Model::reload(self, client);
        self->setMessage(QStringLiteral("Uploaded. Download on another device or create a sharing link."));
    }

    static Task<void> download(Model* self, Client client, TransferItem item)
    {
        self->setMessage(QStringLiteral("Downloading ") + item.name + QStringLiteral("…"));
        const FileTransferClient::Progress progress = self->progressSink();
        const QString file = co_await client->download(item, true, progress);
        // Declared right after the download and before the cancellation check, so that a
        // cancellation at that check already removes the folder.
        const DownloadFolderRemoval removal(file);
        // Keeps the save dialog from opening for a download that was cancelled as it completed.
        checkCancellation();
        const std::optional<QString> destination = co_await self->m_chooser.chooseSaveLocation(
            QStringLiteral("Save"), FileTransferClient::safeName(item.name));
        if (!destination) {
            self->setMessage(QStringLiteral("Download cancelled."));
            co_return;
        }
        co_await FileTransferClient::saveCopy(file, *destination);
        // Reported only once the copy is written: when saveCopy throws, this line is skipped and
        // the error becomes the message.
        co_await client->report(item, QStringLiteral("saved"), 100);
        self->setMessage(QStringLiteral("Saved to ") + QFileInfo(*destination).fileName() +
                         QStringLiteral("."));
    }

    static Task<void> preview(Model* self, Client client, TransferItem item)
    {
        const FileTransferClient::Progress ignored = [](double) { return nothing(); };
        const QString file = co_await client->download(item, true, ignored);
        checkCancellation();
        // The preview still needs the file after this step ends, so no DownloadFolderRemoval is
        // used. setPreviewing takes over and deletes the folder when the preview closes or is
        // replaced.
        self->setPreviewing(file);
    }

    static Task<void> share(Model* self, Client client, TransferItem item)
    {
        const QUrl link = co_await client->share(item);
        // Published before the reload, so the new link is available even when the listing then
        // fails.
        self->setSharingURL(link);
        co_await Model::reload(self, client);
        self->setMessage(
            QStringLiteral("Anyone with this link can download until it expires or you revoke it. "
                           "Replacing a link invalidates the previous link."));
    }

    static Task<void> setKept(Model* self, Client client, TransferItem item)
    {
        // The toggle starts from the item as it was when the user acted: a kept one is sent as
        // false and gets the message about expiry, any other is sent as true.
        const bool wasKept = item.isKept();
        co_await client->setKept(item, !wasKept);
        co_await Model::reload(self, client);
        self->setMessage(
            wasKept
                ? QStringLiteral("Temporary file · expires in seven days. Sharing-link expiry is unchanged.")
                : QStringLiteral("Kept until you delete it. Uses your account storage. Sharing-link expiry "
                                 "is unchanged."));
    }

    static Task<void> revoke(Model* self, Client client, TransferItem item)
    {
        co_await client->revoke(item);
        // Cleared only after the service has accepted the revocation; if the call throws, the link
        // stays on display.
        self->setSharingURL(std::nullopt);
        co_await Model::reload(self, client);
        self->setMessage(QStringLiteral("Link revoked. Downloaded copies cannot be recalled."));
    }

    static Task<void> deleteTransfer(Model* self, Client client, TransferItem item)
    {
        co_await client->deleteTransfer(item);
        self->setSharingURL(std::nullopt);
        co_await Model::reload(self, client);
        self->setMessage(QStringLiteral("Transfer deleted and sharing link revoked."));
    }

    static Task<void> deleteUnreadable(Model* self, Client client, QList<QString> ids)
    {
        // The ids are deleted in turn, and the first error ends the action with the later ones
        // untouched.
        for (const QString& id : ids) {
            co_await client->deleteTransfer(id);
        }
        co_await Model::reload(self, client);
        self->setMessage(ids.size() == 1 ? QStringLiteral("Deleted the transfer that could not be opened.")
                                         : QStringLiteral("Deleted the transfers that could not be opened."));
    }

    static Task<void> index(Model* self, Client client, TransferItem item)
    {
        self->setMessage(QStringLiteral("Indexing contents…"));
        co_await client->index(item, std::nullopt);
        co_await Model::reload(self, client);
        self->setMessage(QStringLiteral("Content index updated."));
    }

    static Task<void> send(Model* self, Client client, TransferItem item, TransferDevice device)
    {
        co_await client->send(item, device);
        co_await Model::reload(self, client);
        self->setMessage(QStringLiteral("Sent to ") + device.name +
                         QStringLiteral(". Open Quorvel there and choose Receive."));
    }

    static Task<void> renameDevice(Model* self, Client client, QString name)
    {
        co_await client->renameDevice(name);
        // No reload here: the own device's name is not part of the listing that setItems
        // publishes.
        self->setMessage(QStringLiteral("Device name updated."));
    }

    static Task<void> chooseAndUpload(QPointer<Model> self)
    {
        // Choosing is not an operation and leaves the model idle, so this count is what holds back
        // the periodic refresh while the dialog is open.
        self->setDialogOpen(true);
        std::optional<QString> chosen;
        try {
            chosen = co_await self->m_chooser.chooseFileToOpen(QStringLiteral("Upload file"));
        } catch (const CancellationError&) {
            // The window closed with the dialog: nothing to upload, nothing to report.
        } catch (const std::exception& failure) {
            self->setMessage(loggedErrorSentence(windowsLog, "Choosing a file to upload", failure));
        }
        self->setDialogOpen(false);
        if (chosen) {
            // Goes through run like any other action: if a refresh is under way by now, the upload
            // is queued behind it.
            self->upload(*chosen);
        }
    }
};

namespace {

// The work of an action: its step with the action's arguments bound, in a closure that is no coroutine.
template <typename... Args>
auto bound(Task<void> (*step)(FileTransfersModel*, std::shared_ptr<FileTransferClient>, Args...),
           std::type_identity_t<Args>... args)
{
    // The argument types are deduced from the step alone, and the arguments are converted to them.
    // Each call copies the captured values into the step's parameters, so the coroutine does not
    // depend on this closure.
    return [step, args...](FileTransfersModel* self, std::shared_ptr<FileTransferClient> client) {
        return step(self, std::move(client), args...);
    };
}

} // namespace

void FileTransfersModel::upload(QString path)
{
    run(bound(&FileTransfersWork::upload, path));
}

void FileTransfersModel::chooseAndUpload()
{
    // During a refresh the dialog may open: the upload it leads to follows the refresh.
    if (!acceptsAction()) {
        return;
    }
    // The handle stays set after the dialog closes, so its completion is tested too; otherwise
    // only the first upload could be chosen.
    if (m_choosing && !m_choosing->isDone()) {
        return; // its dialog is open
    }
    m_choosing = m_tasks.spawn(FileTransfersWork::chooseAndUpload(QPointer<FileTransfersModel>(this)));
}

void FileTransfersModel::download(TransferItem item)
{
    run(bound(&FileTransfersWork::download, item));
}

void FileTransfersModel::preview(TransferItem item)
{
    // Decided by the name before anything is downloaded. Without a support function every format
    // counts as unavailable.
    if (!m_previewSupport || !m_previewSupport(item.name)) {
        setMessage(
            QStringLiteral("Preview unavailable for this format. Save it to open in an appropriate app."));
        return;
    }
    run(bound(&FileTransfersWork::preview, item));
}

void FileTransfersModel::closePreview()
{
    // Also deletes the downloaded file, so its path must not be used afterwards.
    setPreviewing(std::nullopt);
}

void FileTransfersModel::share(TransferItem item)
{
    run(bound(&FileTransfersWork::share, item));
}

void FileTransfersModel::setKept(TransferItem item)
{
    run(bound(&FileTransfersWork::setKept, item));
}

void FileTransfersModel::revoke(TransferItem item)
{
    run(bound(&FileTransfersWork::revoke, item));
}

void FileTransfersModel::deleteTransfer(TransferItem item)
{
    run(bound(&FileTransfersWork::deleteTransfer, item));
}

void FileTransfersModel::deleteUnreadable()
{
    if (!m_unreadable.isEmpty()) {
        // The ids are copied into the work, since the reload at its end replaces m_unreadable.
        run(bound(&FileTransfersWork::deleteUnreadable, m_unreadable));
    }
}

void FileTransfersModel::index(TransferItem item)
{
    run(bound(&FileTransfersWork::index, item));
}

void FileTransfersModel::send(TransferItem item, TransferDevice device)
{
    // Item and device are bound by value, so a reload while the action waits in the queue does not
    // change what is sent or where.
    run(bound(&FileTransfersWork::send, item, device));
}

void FileTransfersModel::renameDevice(QString name)
{
    run(bound(&FileTransfersWork::renameDevice, name));
}

} // namespace quorvel
