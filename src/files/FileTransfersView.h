#pragma once

#include "files/FileTransferListModel.h"
#include "files/FileTransferRow.h"
#include "files/FileTransfersModel.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

class ClipCopier;
class Pasteboard;
class TransferDevicePicker;

// What the Files view reaches outside itself. Every member may be left empty.
struct FileTransfersViewServices {
    // The clipboard a copied file is taken from.
    Pasteboard* pasteboard = nullptr;
    // The program's clipboard writer that "Copy link" goes through.
    ClipCopier* copier = nullptr;
    // Shows a preview of a local file; the returned window is destroyed when the user closes it.
    std::function<QWidget*(const QString& path)> openPreview;
};

// The content of the Files window: the account's transfers and this device's inbox, three ways to add a
// file (a file dialog, a file copied in the file manager, a drop), and each file's actions. It draws its
// model and forwards input; every operation is the model's.
class FileTransfersView : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds refreshInterval{15};

    FileTransfersView(FileTransfersModel& model, FileTransfersLibrary library,
                      FileTransfersViewServices services, std::function<void()> closeWindow,
                      QWidget* parent = nullptr);
    ~FileTransfersView() override;

    // Configures the model and starts the periodic refresh.
    void start();
    // Closes the model (the window closed).
    void stop();

    // --- Input, as the controls forward it -----------------------------------------------------------------
    void toggleInbox();
    void pasteCopiedFile();
    void askDeviceName();
    void askSend(const TransferItem& item);
    void askDelete(const TransferItem& item);
    // Asks before deleting every transfer that could not be opened.
    void askDeleteUnreadable();
    void copyLink();
    // Whether a drop of these URLs would be taken, and taking it (only the first local file is uploaded).
    bool acceptsDrop(const QList<QUrl>& urls) const;
    bool drop(const QList<QUrl>& urls);

    // --- What is shown (for tests) ----------------------------------------------------------------------
    bool inboxOnly() const { return m_inboxOnly; }
    QString filterLabel() const;
    QList<FileTransferRow*> rows() const;
    // The rows as a list: one per shown transfer, kept by transfer id.
    QListView* list() const { return m_list; }
    const FileTransferListModel& rowModel() const { return m_rowModel; }
    QString status() const;
    // The notice about transfers that could not be opened; empty when it is hidden.
    QString unreadableNotice() const;
    bool linkBoxShown() const;
    QPointer<TransferDevicePicker> sendSheet() const { return m_sendSheet; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildLayout();
    QWidget* buildButtonBar();
    QWidget* buildLinkBox();
    void showItems();
    void showUnreadable();
    void actOn(const QString& id, FileTransferRow::Action action);
    // A window-modal "Delete" or "Cancel" question; `remove` runs on the model when the user deletes.
    void confirmDeletion(const QString& title, const QString& detail,
                         std::function<void(FileTransfersModel&)> remove);
    void showBusy();
    bool actionsUsable() const;
    void showLink();
    void showPreview();
    void act(const TransferItem& item, FileTransferRow::Action action);
    QList<TransferItem> shownItems() const;

    FileTransfersModel& m_model;
    FileTransfersLibrary m_library;
    FileTransfersViewServices m_services;
    std::function<void()> m_closeWindow;
    bool m_inboxOnly = false;

    QPushButton* m_filter = nullptr;
    QPushButton* m_upload = nullptr;
    QPushButton* m_paste = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_cancel = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QWidget* m_linkBox = nullptr;
    QLabel* m_link = nullptr;
    QLabel* m_inboxNote = nullptr;
    QWidget* m_unreadableBox = nullptr;
    QLabel* m_unreadable = nullptr;
    FileTransferListModel m_rowModel;
    QListView* m_list = nullptr;
    QPointer<QWidget> m_preview;
    QPointer<TransferDevicePicker> m_sendSheet;
    QTimer m_timer;
};

} // namespace quorvel
