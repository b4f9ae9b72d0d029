#pragma once

#include "records/Clip.h"
#include "runtime/TaskScope.h"

#include <QDialog>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quorvel {

class StoreParts;

// One item in full: its title, where and when it was copied, its image decoded off the main thread, and
// its text a step at a time, so that a very long item is never laid out whole. Closes by itself when what
// it shows stops being readable: a Vault item when the Vault locks, any item when the library key changes.
class ExpandedClipPreview : public QDialog {
    Q_OBJECT

public:
    static constexpr int step = 16384;
    static constexpr int ceiling = 262144;
    // The window's size where the screen has room for it, and the least it shrinks to where it has not.
    static constexpr QSize preferredSize{560, 520};
    static constexpr QSize smallestSize{300, 350};

    // The first `limit` user-perceived characters of `text`, and whether more follow.
    static QPair<QString, bool> prefix(const QString& text, int limit);

    ExpandedClipPreview(Clip clip, StoreParts& store, QWidget* parent = nullptr);

    int limit() const { return m_limit; }
    QPushButton* moreButton() const { return m_more; }
    QLabel* imageLabel() const { return m_image; }
    void showMoreText();
    // Sizes and places the window beside `panel` (above it where there is room), inside the work area of
    // the panel's screen, so that the panel's header stays in sight.
    void placeBeside(const QWidget& panel);

private:
    static Task<void> decode(QPointer<ExpandedClipPreview> preview, QString image);
    void showImage(const std::optional<QImage>& image);
    void redrawText();

    Clip m_clip;
    int m_limit = step;
    QLabel* m_image = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QPushButton* m_more = nullptr;
    QLabel* m_ceilingNote = nullptr;
    TaskScope m_tasks;
};

} // namespace quorvel
