#pragma once

#include "app/FilePreview.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QScrollArea;

namespace quorvel {

// A window that previews one file: a picture, text, or the first pages of a PDF, read off the main thread
// while the window shows "Loading…". Sound and video open in the desktop's own player instead.
class FilePreviewWindow : public QWidget {
    Q_OBJECT

public:
    explicit FilePreviewWindow(QString path, QWidget* parent = nullptr);

    // Shows a window for `path` (whose name FilePreviewSupport allows) and starts loading it; the window
    // deletes itself when closed. Returns null when the name gets no preview.
    static FilePreviewWindow* open(const QString& path);

    // The preview once it has loaded (for tests).
    const std::optional<FilePreview>& preview() const { return m_preview; }

signals:
    void loaded();

private:
    static Task<void> load(QPointer<FilePreviewWindow> window, QString path, QSize bounds);
    void showPreview(FilePreview preview);
    void showError(const QString& sentence);

    QString m_path;
    QLabel* m_status;
    QScrollArea* m_scroll;
    std::optional<FilePreview> m_preview;
    TaskScope m_tasks; // last: the loading task ends with the window
};

} // namespace quorvel
