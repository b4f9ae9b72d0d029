#pragma once

#include <QListView>
#include <QPointer>

class QPropertyAnimation;

namespace quorvel {

class Clip;
class ThumbnailCache;
class TrayCardDelegate;
class TrayRowModel;
class TrayView;

// The horizontal strip of cards. Only the cards in view are drawn; the rows come from a list model that
// applies row-level changes, so scrolling stays where it is while the library changes. Keyboard moves
// scroll the selected card to the middle.
class TrayCardStrip : public QListView {
    Q_OBJECT

public:
    TrayCardStrip(TrayView& view, ThumbnailCache& thumbnails, QWidget* parent = nullptr);

    TrayRowModel& rows() const { return *m_rows; }
    // The context menu of the card in `row`, built afresh (the caller owns it).
    QMenu* cardMenu(int row);

signals:
    void previewRequested(const Clip& clip);

private:
    void scrollToTarget();
    void showMenu(const QPoint& position);

    TrayView& m_view;
    TrayRowModel* m_rows;
    TrayCardDelegate* m_delegate;
    QPropertyAnimation* m_scroll;
};

} // namespace quorvel
