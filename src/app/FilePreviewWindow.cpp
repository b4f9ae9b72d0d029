/*
 * Shows a file's preview in a window that opens at once and fills in later. The constructor builds
 * the status line and the scroll area, then spawns a task that reads the file off the main thread.
 * Back from the read, the task hands the result to showPreview or the failure sentence to
 * showError, and both end by emitting loaded.
 */
#include "app/FilePreviewWindow.h"

#include "app/AppLog.h"
#include "platform/FilePreviewSupport.h"
#include "runtime/Detached.h"
#include "runtime/RuntimeLog.h"
#include "runtime/UserFacingError.h"
#include "widgets/WindowFit.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace quorvel {

namespace {

QLabel* pictureLabel(const QImage& image, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(QPixmap::fromImage(image));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

FilePreviewWindow::FilePreviewWindow(QString path, QWidget* parent)
    : QWidget(parent, Qt::Window), m_path(std::move(path)),
      m_status(new QLabel(QStringLiteral("Loading…"), this)), m_scroll(new QScrollArea(this))
{
    // The file name comes from outside: a window title is plain text.
    setWindowTitle(QFileInfo(m_path).fileName());
    setAccessibleName(QStringLiteral("File preview"));
    m_status->setTextFormat(Qt::PlainText);
    m_scroll->setWidgetResizable(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(m_scroll, 1);
    WindowFit::fit(*this, QSize(900, 700), minimumSizeHint()); // the preview scrolls in a smaller window
    m_tasks.spawn(load(QPointer<FilePreviewWindow>(this), m_path, QSize(1600, 1600)));
}

// The name is checked before a window exists, so a refusal leaves nothing to clean up. Deletion on
// close is set here and not in the constructor: callers must not keep the plain pointer past the
// close.
FilePreviewWindow* FilePreviewWindow::open(const QString& path)
{
    if (!FilePreviewSupport::allows(path)) {
        return nullptr;
    }
    auto* window = new FilePreviewWindow(path);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

// Static, with its arguments taken by value, so they live in the coroutine itself and the window
// is reached only through the QPointer.
Task<void> FilePreviewWindow::load(QPointer<FilePreviewWindow> window, QString path, QSize bounds)
{
    // Runs off the main thread, so it holds copies and touches no widget.
    auto read = [path, bounds] { return FilePreview::load(path, bounds); };
    std::optional<FilePreview> preview;
    QString failure;
    try {
        preview = co_await detached(Priority::UserInitiated, std::move(read));
    } catch (const UserFacingError& error) {
        // The preview stays empty here, which selects the error branch below.
        failure = loggedErrorSentence(appLog, "Previewing a file", error);
    }
    if (!window) {
        co_return; // closed while the file was read
    }
    if (preview) {
        window->showPreview(std::move(*preview));
    } else {
        window->showError(failure);
    }
}

void FilePreviewWindow::showPreview(FilePreview preview)
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    switch (preview.kind) {
    case FilePreview::Kind::Image:
        layout->addWidget(pictureLabel(preview.image, content));
        m_status->hide();
        break;
    case FilePreview::Kind::Text: {
        auto* text = new QPlainTextEdit(content);
        text->setReadOnly(true);
        text->setPlainText(preview.text);
        layout->addWidget(text);
        m_status->setText(preview.textCut ? QStringLiteral("Showing the beginning of the file.") : QString());
        m_status->setVisible(preview.textCut);
        break;
    }
    case FilePreview::Kind::Pages:
        for (const QImage& page : preview.pages) {
            layout->addWidget(pictureLabel(page, content));
        }
        // The page count is the whole document's: a PDF of 50 pages with 20 drawn reads "Showing
        // the first 20 of 50 pages.", while one shown completely hides the line.
        m_status->setText(preview.pageCount > preview.pages.size()
                              ? QStringLiteral("Showing the first %1 of %2 pages.")
                                    .arg(preview.pages.size())
                                    .arg(preview.pageCount)
                              : QString());
        m_status->setVisible(preview.pageCount > preview.pages.size());
        break;
    case FilePreview::Kind::External:
        m_status->setText(QStringLiteral("Opened in the desktop's own player."));
        QDesktopServices::openUrl(QUrl::fromLocalFile(m_path));
        break;
    }
    // The scroll area takes ownership of the content, which had no parent until now.
    m_scroll->setWidget(content);
    // Moved only after the widgets were built from it, and before the signal, so that a listener
    // finds preview() filled.
    m_preview = std::move(preview);
    emit loaded();
}

// Emits loaded as well, so the signal means the attempt has ended; preview() is still empty after
// a failure.
void FilePreviewWindow::showError(const QString& sentence)
{
    m_status->setText(sentence);
    emit loaded();
}

} // namespace quorvel
