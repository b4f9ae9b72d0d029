#pragma once

#include "files/FileTransfersView.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace quorvel {

class Library;
class LibraryOwner;
class UserAccount;

// The program's single Files window, titled "Quorvel Files". show() brings it forward, or makes a fresh
// window (and so a fresh model that loads the list) when there is none or the last one was closed.
class FileTransfersWindow : public QObject {
    Q_OBJECT

public:
    struct Services {
        FileTransfersViewServices view;
        FileTransfersModel::PreviewSupport previewSupport;
        // The window's file dialogs (the program's DialogFileChooser::make); empty: every question is
        // answered as cancelled.
        FileChooserFactory makeChooser;
        // Empty: no transfer service (the window asks the user to sign in).
        FileTransfersModel::ClientFactory makeClient;
    };

    // The account and the owner of the library shown must outlive the window.
    FileTransfersWindow(UserAccount& account, const LibraryOwner& owner, Services services,
                        QObject* parent = nullptr);
    ~FileTransfersWindow() override;

    void show(const Library& library);
    void show(FileTransfersLibrary library);

    // The window now kept (null before the first show()).
    QWidget* window() const { return m_window.get(); }
    FileTransfersView* view() const { return m_view; }
    FileTransfersModel* model() const { return m_model.get(); }

private:
    class Frame;

    UserAccount& m_account;
    const LibraryOwner& m_owner;
    Services m_services;
    // Declared so that the window (and its view) goes before the model and the chooser it uses.
    std::unique_ptr<FileChooser> m_chooser;
    std::unique_ptr<FileTransfersModel> m_model;
    std::unique_ptr<QWidget> m_window;
    QPointer<FileTransfersView> m_view;
};

} // namespace quorvel
