#include "files/FileTransfersWindow.h"

#include "store/Library.h"
#include "widgets/WindowFit.h"

#include <QCloseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// A window without file dialogs: every question ends as if the user cancelled it.
class NoFileDialogs : public FileChooser {
public:
    Task<std::optional<QString>> chooseSaveLocation(QString, QString) override { co_return std::nullopt; }
    Task<std::optional<QString>> chooseFileToOpen(QString) override { co_return std::nullopt; }
};

} // namespace

// The top-level window: closing it closes the model (cancelling what runs and removing previews); the object
// stays until the next show() replaces it.
class FileTransfersWindow::Frame : public QWidget {
public:
    Frame() { setAttribute(Qt::WA_DeleteOnClose, false); }
    QPointer<FileTransfersView> view;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (view) {
            view->stop();
        }
        QWidget::closeEvent(event);
    }
};

FileTransfersWindow::FileTransfersWindow(UserAccount& account, const LibraryOwner& owner, Services services,
                                         QObject* parent)
    : QObject(parent), m_account(account), m_owner(owner), m_services(std::move(services))
{
}

FileTransfersWindow::~FileTransfersWindow()
{
    m_window.reset();
}

void FileTransfersWindow::show(const Library& library)
{
    show(FileTransfersLibrary::of(library));
}

void FileTransfersWindow::show(FileTransfersLibrary library)
{
    if (m_window && m_window->isVisible()) {
        m_window->raise();
        m_window->activateWindow();
        return;
    }
    // A fresh window with a fresh model; the earlier ones (closed) go first.
    m_window.reset();
    m_model.reset();
    auto frame = std::make_unique<Frame>();
    m_chooser =
        m_services.makeChooser ? m_services.makeChooser(frame.get()) : std::make_unique<NoFileDialogs>();
    m_model = std::make_unique<FileTransfersModel>(m_account, m_owner, *m_chooser, m_services.previewSupport,
                                                   m_services.makeClient);
    auto close = [self = QPointer<FileTransfersWindow>(this)] {
        if (self && self->m_window) {
            self->m_window->close();
        }
    };
    m_view = new FileTransfersView(*m_model, std::move(library), m_services.view, close, frame.get());
    frame->view = m_view;
    // The view keeps its least size; a window the work area makes smaller scrolls it, "Done" included.
    auto* scroll = new QScrollArea(frame.get());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(m_view);
    auto* layout = new QVBoxLayout(frame.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    frame->setWindowTitle(QStringLiteral("Quorvel Files"));
    WindowFit::fit(*frame, QSize(700, 650), m_view->minimumSize());
    m_window = std::move(frame);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_view->start();
}

} // namespace quorvel
