/*
 * Draws the Files window from a FileTransfersModel and turns clicks, drops and dialog answers into
 * calls on it. The model's signals lead to the show functions, which read the model afresh, so the
 * widgets follow its state. Transfers reach the list through m_rowModel, where each row gets a
 * persistent editor; an action chosen there comes back with the transfer's id, through actOn() to
 * act(). The constructor connects and draws, start() configures the model and starts the refresh
 * timer, and stop() undoes both. Dialogs open without blocking and hold the periodic refresh until
 * they finish.
 */
#include "files/FileTransfersView.h"

#include "account/LibraryOwner.h"
#include "files/FileTransferRowDelegate.h"
#include "platform/Pasteboard.h"
#include "store/ClipCopier.h"
#include "widgets/FormWidgets.h"
#include "widgets/TransferDevicePicker.h"

#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// Makes a prompt wide enough for the window manager to show its title whole (narrower, the title is cut
// short) and for its field to show the text it holds. The prompt's layout sets its width from its rows, so
// the field carries the width the title needs.
void fitToTitleAndText(QInputDialog& prompt)
{
    // The field is looked up by type among the prompt's children, so the prompt must already hold
    // its text; without a line edit there is nothing to widen.
    auto* field = prompt.findChild<QLineEdit*>();
    if (!field) {
        return;
    }
    widenToShowText(*field);
    prompt.minimumSizeHint(); // makes the prompt's layout, which it otherwise makes as it is shown
    // The margins are subtracted because they already add to the dialog's width. If the title
    // needs 400 pixels and the margins take 11 on each side, the field gets at least 378; a field
    // already at 420 for its text stays at 420.
    const QMargins margins = prompt.layout() ? prompt.layout()->contentsMargins() : QMargins();
    field->setMinimumWidth(
        std::max(field->minimumWidth(), widthForWindowTitle(prompt) - margins.left() - margins.right()));
}

// Keeps the model's periodic refresh waiting while a dialog of the window is open.
void holdRefreshWhileOpen(FileTransfersModel& model, QDialog* dialog)
{
    model.setDialogOpen(true);
    // QDialog emits finished() however it is closed, by a button, Escape or the window's close
    // button, so this one connection ends the hold in each case.
    QObject::connect(dialog, &QDialog::finished, &model, [model = QPointer<FileTransfersModel>(&model)] {
        if (model) {
            model->setDialogOpen(false);
        }
    });
}

// A free coroutine instead of a coroutine lambda: its parameter is copied into the coroutine's own
// frame, while a lambda's captures would be lost with the lambda if it went away before the task
// ended. A model that is already gone gives an empty list; what destinations() throws passes on to
// whoever awaits this task.
Task<QList<TransferDevice>> destinationsOf(QPointer<FileTransfersModel> model)
{
    if (!model) {
        co_return QList<TransferDevice>();
    }
    co_return co_await model->destinations();
}

} // namespace

FileTransfersView::FileTransfersView(FileTransfersModel& model, FileTransfersLibrary library,
                                     FileTransfersViewServices services, std::function<void()> closeWindow,
                                     QWidget* parent)
    : QWidget(parent), m_model(model), m_library(std::move(library)), m_services(std::move(services)),
      m_closeWindow(std::move(closeWindow))
{
    setAcceptDrops(true);
    setMinimumSize(600, 540);
    // Must come before the connections and the first drawing below, since the show functions use
    // the widgets it makes.
    buildLayout();
    connect(&m_model, &FileTransfersModel::itemsChanged, this, &FileTransfersView::showItems);
    connect(&m_model, &FileTransfersModel::unreadableChanged, this, &FileTransfersView::showUnreadable);
    connect(&m_model, &FileTransfersModel::busyChanged, this, &FileTransfersView::showBusy);
    connect(&m_model, &FileTransfersModel::progressChanged, this,
            [this] { m_progress->setValue(int(m_model.progress() * 1000)); });
    connect(&m_model, &FileTransfersModel::messageChanged, this,
            [this] { m_status->setText(m_model.message()); });
    connect(&m_model, &FileTransfersModel::sharingURLChanged, this, &FileTransfersView::showLink);
    connect(&m_model, &FileTransfersModel::previewingChanged, this, &FileTransfersView::showPreview);
    // The model closes itself when the account changes; what may be asked for changes with it.
    connect(&m_model.owner(), &LibraryOwner::accountChanged, this, &FileTransfersView::showBusy);
    m_timer.setInterval(refreshInterval);
    connect(&m_timer, &QTimer::timeout, &m_model, &FileTransfersModel::periodicRefresh);
    // The signals report changes only, so the state the model already has is drawn once here.
    showItems();
    showUnreadable();
    showBusy();
    showLink();
}

// The preview closes with the view. Its destroyed() connection has this view as context, and Qt
// drops it when the view is destroyed, so a preview that is deleted later does not call back into
// a view that is gone.
FileTransfersView::~FileTransfersView()
{
    if (m_preview) {
        m_preview->close();
    }
}

void FileTransfersView::buildLayout()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget(this);
    auto* stack = new QVBoxLayout(content);
    stack->setSpacing(12);
    stack->setContentsMargins(22, 22, 22, 12);

    QLabel* headline = plainLabel(
        QStringLiteral("Send files to your devices, or share a download link with anyone."), content);
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    stack->addWidget(headline);
    stack->addWidget(plainLabel(
        QStringLiteral(
            "Up to 100 MB per file. Temporary files expire after seven days. Keep file retains them until "
            "deleted and uses your storage allowance. Sharing links still expire within seven days. Keep "
            "Quorvel open while transferring."),
        content, 0.9, true));
    stack->addWidget(buildButtonBar());

    m_progress = new QProgressBar(content);
    // The bar counts thousandths while the model reports a fraction: a progress of 0.25 is shown
    // as 250. The factor of 1000 wherever the value is set has to match this range.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(QStringLiteral("Transfer progress"));
    stack->addWidget(m_progress);

    // Starts with the message the model already holds; messageChanged() brings only the later
    // ones.
    m_status = plainLabel(m_model.message(), content, 0.9);
    m_status->setObjectName(QStringLiteral("fileTransferStatus"));
    m_status->setAccessibleName(QStringLiteral("Status"));
    stack->addWidget(m_status);

    stack->addWidget(buildLinkBox());

    m_inboxNote =
        plainLabel(QStringLiteral("Files sent to this device. Choose Receive to download, then save or open. "
                                  "Quorvel checks while open; background push is not enabled."),
                   content, 0.85, true);
    stack->addWidget(m_inboxNote);

    // Transfers the listing could not open stay on the service until deleted here.
    m_unreadableBox = new QWidget(content);
    auto* unreadable = new QHBoxLayout(m_unreadableBox);
    unreadable->setContentsMargins(0, 0, 0, 0);
    m_unreadable = plainLabel(QString(), m_unreadableBox, 0.9);
    m_unreadable->setAccessibleName(QStringLiteral("Transfers that could not be opened"));
    unreadable->addWidget(m_unreadable, 1);
    auto* removeUnreadable = new QPushButton(QStringLiteral("Delete…"), m_unreadableBox);
    removeUnreadable->setAccessibleName(QStringLiteral("Delete the transfers that could not be opened"));
    connect(removeUnreadable, &QPushButton::clicked, this, &FileTransfersView::askDeleteUnreadable);
    unreadable->addWidget(removeUnreadable);
    stack->addWidget(m_unreadableBox);

    // The rows scroll on their own; everything above and below them stays in view.
    m_list = new QListView(content);
    m_list->setAccessibleName(QStringLiteral("Files"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSpacing(5);
    m_list->setMinimumHeight(160);
    m_list->setModel(&m_rowModel);
    // The delegate hands back a transfer id, not a row or an item, because a reload can change the
    // list between the drawing of a row and the click on it. actOn() finds the transfer again.
    m_list->setItemDelegate(new FileTransferRowDelegate(
        *m_list, [this](const QString& id, FileTransferRow::Action action) { actOn(id, action); }));
    // Connected after setModel(), so the list's own handler for inserted rows runs first and the
    // rows are known to it when their editors are opened. The range includes both ends: first 2
    // and last 4 open three editors.
    connect(&m_rowModel, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                for (int row = first; row <= last; ++row) {
                    m_list->openPersistentEditor(m_rowModel.index(row));
                    // showBusy() sets only the rows that exist when it runs, so a row that appears
                    // while an operation runs has to take over the present state here.
                    if (QWidget* shown = m_list->indexWidget(m_rowModel.index(row))) {
                        shown->setEnabled(actionsUsable());
                    }
                }
            });
    stack->addWidget(m_list, 1);

    stack->addWidget(plainLabel(
        QStringLiteral(
            "Shared links work without an account. Share only with intended recipients. Revocation prevents "
            "new downloads; it cannot recall saved copies. Delete transfers here before deleting your "
            "account."),
        content, 0.85, true));
    outer->addWidget(content, 1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* done = buttons->addButton(QStringLiteral("Done"), QDialogButtonBox::AcceptRole);
    connect(done, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a view made without a close callback ignores
        // the button.
        if (m_closeWindow) {
            m_closeWindow();
        }
    });
    outer->addWidget(buttons);
    outer->setContentsMargins(0, 0, 12, 12);
}

QWidget* FileTransfersView::buildButtonBar()
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    // Made without a text: showItems() sets it, as it depends on the filter and on the number of
    // incoming transfers.
    m_filter = new QPushButton(bar);
    connect(m_filter, &QPushButton::clicked, this, &FileTransfersView::toggleInbox);
    row->addWidget(m_filter);
    auto* name = new QPushButton(QStringLiteral("Device name"), bar);
    connect(name, &QPushButton::clicked, this, &FileTransfersView::askDeviceName);
    row->addWidget(name);
    m_upload = new QPushButton(QIcon::fromTheme(QStringLiteral("document-send")),
                               QStringLiteral("Upload file"), bar);
    m_upload->setDefault(true);
    connect(m_upload, &QPushButton::clicked, &m_model, &FileTransfersModel::chooseAndUpload);
    row->addWidget(m_upload);
    m_paste = new QPushButton(QIcon::fromTheme(QStringLiteral("edit-paste")),
                              QStringLiteral("Paste copied file"), bar);
    connect(m_paste, &QPushButton::clicked, this, &FileTransfersView::pasteCopiedFile);
    row->addWidget(m_paste);
    m_refresh =
        new QPushButton(QIcon::fromTheme(QStringLiteral("view-refresh")), QStringLiteral("Refresh"), bar);
    connect(m_refresh, &QPushButton::clicked, &m_model, &FileTransfersModel::refresh);
    row->addWidget(m_refresh);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), bar);
    connect(m_cancel, &QPushButton::clicked, &m_model, &FileTransfersModel::cancel);
    row->addWidget(m_cancel);
    row->addStretch();
    return bar;
}

QWidget* FileTransfersView::buildLinkBox()
{
    m_linkBox = new QFrame(this);
    // The cast holds because the line above has just made the object as a QFrame.
    static_cast<QFrame*>(m_linkBox)->setFrameShape(QFrame::StyledPanel);
    auto* box = new QVBoxLayout(m_linkBox);
    box->setSpacing(8);
    QLabel* title = plainLabel(QStringLiteral("Sharing link"), m_linkBox);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    box->addWidget(title);
    m_link = plainLabel(QString(), m_linkBox, 0.85);
    m_link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_link->setAccessibleName(QStringLiteral("Sharing link"));
    box->addWidget(m_link);
    auto* copy = new QPushButton(QStringLiteral("Copy link"), m_linkBox);
    connect(copy, &QPushButton::clicked, this, &FileTransfersView::copyLink);
    box->addWidget(copy, 0, Qt::AlignLeft);
    return m_linkBox;
}

// --- Drawing the model
// ----------------------------------------------------------------------------------------

QList<TransferItem> FileTransfersView::shownItems() const
{
    QList<TransferItem> shown;
    for (const TransferItem& item : m_model.items()) {
        // With the filter off each transfer passes; with it on, only those that carry a sender in
        // incomingFrom.
        if (!m_inboxOnly || item.incomingFrom) {
            shown.append(item);
        }
    }
    return shown;
}

// Names what a click leads to, not what is shown now. With five transfers, two of them incoming,
// it reads "Inbox (2)" while all five are listed and "All files" while the inbox is. The count is
// taken from the whole list of the model, not from the filtered one.
QString FileTransfersView::filterLabel() const
{
    if (m_inboxOnly) {
        return QStringLiteral("All files");
    }
    const auto incoming = std::count_if(m_model.items().begin(), m_model.items().end(),
                                        [](const auto& item) { return item.incomingFrom; });
    return QStringLiteral("Inbox (") + QString::number(incoming) + QStringLiteral(")");
}

// Serves a changed list as well as a toggled filter, so the label, the note and the rows are drawn
// together from the same value of m_inboxOnly.
void FileTransfersView::showItems()
{
    m_filter->setText(filterLabel());
    m_inboxNote->setVisible(m_inboxOnly);
    // Row-level changes by transfer id: a reload (the periodic one included) leaves the current row, the
    // selection, the scroll position and the focused button alone, and a changed transfer changes in place.
    m_rowModel.setItems(shownItems());
}

// Looks the id up in the model's current list, so the action gets the transfer as it is now; if a
// reload has removed it, the click does nothing. The reference passed to act() points into that
// list, so whatever must last longer, such as a dialog's callback, has to keep a copy.
void FileTransfersView::actOn(const QString& id, FileTransferRow::Action action)
{
    const QList<TransferItem>& items = m_model.items();
    const auto item = std::find_if(items.cbegin(), items.cend(),
                                   [&id](const TransferItem& listed) { return listed.id() == id; });
    if (item != items.cend()) {
        act(*item, action);
    }
}

void FileTransfersView::showUnreadable()
{
    const QString notice = m_model.unreadableNotice();
    m_unreadable->setText(notice);
    // Hiding the box takes its Delete button along with the text.
    m_unreadableBox->setVisible(!notice.isEmpty());
}

QString FileTransfersView::unreadableNotice() const
{
    // isHidden() tells whether the box itself was hidden, whereas isVisible() would also be false
    // while the window as a whole is not shown yet.
    return m_unreadableBox->isHidden() ? QString() : m_unreadable->text();
}

// True when idle, and also during a refresh that no action waits for yet. It turns false once an
// action is queued behind that refresh or an action is running, because the model would ignore a
// further one.
bool FileTransfersView::actionsUsable() const
{
    // While only a refresh runs, an action is taken and follows it; so the action buttons stay usable.
    return !m_model.busy() || m_model.acceptsAction();
}

void FileTransfersView::showBusy()
{
    const bool busy = m_model.busy();
    const bool actions = actionsUsable();
    // Upload and paste need an account as well. Since that can change without a change of busy,
    // the owner's accountChanged() is connected to this function too.
    const bool signedIn = m_model.owner().accountID().has_value();
    m_upload->setEnabled(actions && signedIn);
    m_paste->setEnabled(actions && signedIn);
    // Stricter than the action buttons: it stays off for the whole of an operation, even while an
    // action could still be queued.
    m_refresh->setEnabled(!busy);
    m_cancel->setVisible(busy);
    m_progress->setVisible(busy);
    m_progress->setValue(int(m_model.progress() * 1000));
    for (FileTransferRow* row : rows()) {
        row->setEnabled(actions);
    }
}

void FileTransfersView::showLink()
{
    const std::optional<QUrl>& link = m_model.sharingURL();
    m_linkBox->setVisible(link.has_value());
    // Fully encoded, the same form copyLink() writes, so selecting the text by hand and pressing
    // the button give the same link.
    m_link->setText(link ? link->toString(QUrl::FullyEncoded) : QString());
}

void FileTransfersView::showPreview()
{
    const std::optional<QString>& file = m_model.previewing();
    if (!file) {
        if (m_preview) {
            m_preview->close();
        }
        return;
    }
    // A file with nothing to show it is given straight back to the model, which removes the
    // decrypted copy; otherwise the copy would remain with no preview whose closing could remove
    // it.
    if (!m_services.openPreview) {
        m_model.closePreview();
        return;
    }
    if (m_preview) {
        // Must come before close(): the old preview's destroyed() would otherwise call
        // closePreview() and take away the file that is about to be opened.
        disconnect(m_preview, nullptr, this, nullptr);
        m_preview->close();
    }
    m_preview = m_services.openPreview(*file);
    // The opener may return null. No destroyed() signal would then follow, so the copy is released
    // here.
    if (!m_preview) {
        m_model.closePreview();
        return;
    }
    // The decrypted copy lives only as long as its preview is open.
    connect(m_preview, &QObject::destroyed, this, [this] { m_model.closePreview(); });
}

QList<FileTransferRow*> FileTransfersView::rows() const
{
    QList<FileTransferRow*> rows;
    for (int row = 0; row < m_rowModel.rowCount(); ++row) {
        // A row without an editor yields null and is left out, so the result can be shorter than
        // the row model.
        if (auto* shown = qobject_cast<FileTransferRow*>(m_list->indexWidget(m_rowModel.index(row)))) {
            rows.append(shown);
        }
    }
    return rows;
}

QString FileTransfersView::status() const
{
    return m_status->text();
}

bool FileTransfersView::linkBoxShown() const
{
    return !m_linkBox->isHidden();
}

// --- Input -------------------------------------------------------------------------------------------------

void FileTransfersView::start()
{
    // Passes a copy of m_library, which stays usable for the device name prompt.
    m_model.configure(m_library);
    m_timer.start();
}

void FileTransfersView::stop()
{
    // The timer stops first, so that no periodic refresh is asked of a model that has been closed.
    m_timer.stop();
    m_model.close();
}

void FileTransfersView::toggleInbox()
{
    // Changes only what is shown: the rows are filtered again from the transfers the model already
    // holds, without a reload.
    m_inboxOnly = !m_inboxOnly;
    showItems();
}

void FileTransfersView::pasteCopiedFile()
{
    // A missing pasteboard counts as one without files and leads to the same hint. Exactly one
    // file is uploaded; with two or more nothing is, and the status line says why.
    const QList<QUrl> files = m_services.pasteboard ? m_services.pasteboard->fileUrls() : QList<QUrl>();
    if (files.isEmpty()) {
        m_model.setMessage(QStringLiteral("Copy a file in your file manager first, then paste it here."));
    } else if (files.size() > 1) {
        m_model.setMessage(QStringLiteral("Copy one file at a time to upload it."));
    } else {
        m_model.upload(files.first().toLocalFile());
    }
}

void FileTransfersView::askDeviceName()
{
    // Made on the heap and deleted on close because open() returns at once; a prompt on the stack
    // would vanish as this function ends.
    auto* prompt = new QInputDialog(this);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt->setWindowModality(Qt::WindowModal);
    prompt->setWindowTitle(QStringLiteral("Name this device"));
    prompt->setLabelText(QStringLiteral("Device name"));
    prompt->setTextValue(m_library.deviceName ? m_library.deviceName() : QString());
    prompt->setOkButtonText(QStringLiteral("Save"));
    // Comes after the title and the text are set, since both are measured.
    fitToTitleAndText(*prompt);
    holdRefreshWhileOpen(m_model, prompt);
    // textValueSelected() is emitted only when the prompt is accepted, so Cancel leaves the name
    // as it was.
    connect(prompt, &QInputDialog::textValueSelected, &m_model, &FileTransfersModel::renameDevice);
    prompt->open();
}

void FileTransfersView::askSend(const TransferItem& item)
{
    // The sheet stays open after this function returns, so its callbacks hold a guarded pointer to
    // the model and their own copy of the item. If the model is gone by then, the choice is
    // dropped; if the list was reloaded, the copy still names the chosen transfer.
    const QPointer<FileTransfersModel> model(&m_model);
    auto load = [model] { return destinationsOf(model); };
    auto choose = [model, item](const TransferDevice& device) {
        if (model) {
            model->send(item, device);
        }
    };
    // The same sheet as a file card's: its hint, the devices with their last check-in, its messages.
    m_sendSheet = new TransferDevicePicker(load, choose, this);
    m_sendSheet->setWindowModality(Qt::WindowModal);
    m_sendSheet->setAttribute(Qt::WA_DeleteOnClose);
    holdRefreshWhileOpen(m_model, m_sendSheet);
    m_sendSheet->open();
}

// Shared by both deletions. `remove` gets the model as its argument instead of capturing it, so
// the check of the guarded pointer below is the one place that deals with a model that is gone.
// Only a click on Delete runs it; closing the box in another way changes nothing.
void FileTransfersView::confirmDeletion(const QString& title, const QString& detail,
                                        std::function<void(FileTransfersModel&)> remove)
{
    auto* confirm = new QMessageBox(QMessageBox::Warning, title, detail, QMessageBox::NoButton, this);
    // Keeps Qt from reading anything in the text as rich text markup.
    confirm->setTextFormat(Qt::PlainText);
    QPushButton* button = confirm->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    // QMessageBox takes a Cancel button as its escape button, so Escape and the window's close
    // button end the question without deleting.
    confirm->addButton(QMessageBox::Cancel);
    confirm->setAttribute(Qt::WA_DeleteOnClose);
    confirm->setWindowModality(Qt::WindowModal);
    holdRefreshWhileOpen(m_model, confirm);
    connect(button, &QPushButton::clicked, &m_model,
            [model = QPointer<FileTransfersModel>(&m_model), remove = std::move(remove)] {
                if (model) {
                    remove(*model);
                }
            });
    confirm->open();
}

void FileTransfersView::askDelete(const TransferItem& item)
{
    confirmDeletion(QStringLiteral("Delete this transfer?"),
                    QStringLiteral("Its sharing link will also stop working. Downloaded copies cannot be "
                                   "recalled."),
                    [item](FileTransfersModel& model) { model.deleteTransfer(item); });
}

void FileTransfersView::askDeleteUnreadable()
{
    confirmDeletion(
        QStringLiteral("Delete the transfers that could not be opened?"),
        QStringLiteral("They cannot be opened on this device, and their sharing links stop working."),
        [](FileTransfersModel& model) { model.deleteUnreadable(); });
}

void FileTransfersView::copyLink()
{
    // The link is read from the model, not from the label. Without a link or a copier the click
    // does nothing.
    const std::optional<QUrl>& link = m_model.sharingURL();
    if (!link || !m_services.copier) {
        return;
    }
    m_services.copier->writeKeyedLink(link->toString(QUrl::FullyEncoded));
}

// Sending and deleting first open a dialog, and the model is called from its answer; the other
// actions go to the model at once. The switch has no default, so compilers that check enum
// switches can warn when a new action is not handled.
void FileTransfersView::act(const TransferItem& item, FileTransferRow::Action action)
{
    switch (action) {
    case FileTransferRow::Action::Download:
        m_model.download(item);
        break;
    case FileTransferRow::Action::Send:
        askSend(item);
        break;
    case FileTransferRow::Action::Preview:
        m_model.preview(item);
        break;
    case FileTransferRow::Action::Index:
        m_model.index(item);
        break;
    case FileTransferRow::Action::Retention:
        m_model.setKept(item);
        break;
    case FileTransferRow::Action::Share:
        m_model.share(item);
        break;
    case FileTransferRow::Action::Revoke:
        m_model.revoke(item);
        break;
    case FileTransferRow::Action::Delete:
        askDelete(item);
        break;
    }
}

bool FileTransfersView::acceptsDrop(const QList<QUrl>& urls) const
{
    return actionsUsable() && !urls.isEmpty();
}

bool FileTransfersView::drop(const QList<QUrl>& urls)
{
    // Asked again although dragEnterEvent() already did, because an operation may have started
    // while the file was being dragged.
    if (!acceptsDrop(urls)) {
        return false;
    }
    if (urls.first().isLocalFile()) {
        m_model.upload(urls.first().toLocalFile());
    }
    return true;
}

void FileTransfersView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() && acceptsDrop(event->mimeData()->urls())) {
        // Qt delivers the later drop only if the drag was accepted here, so a refused drag shows
        // the user at once that it cannot be dropped.
        event->acceptProposedAction();
    }
}

void FileTransfersView::dropEvent(QDropEvent* event)
{
    // drop() is reached only when there are URLs, and the event is accepted only if it returns
    // true.
    if (event->mimeData()->hasUrls() && drop(event->mimeData()->urls())) {
        event->acceptProposedAction();
    }
}

} // namespace quorvel
