#pragma once

#include "filecards/FileCardContent.h"

#include <QListView>
#include <QPointer>

class QDialog;
class QLabel;
class QMenu;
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
    // The cards' height now, fitted to the strip's.
    int cardHeight() const;
    // The context menu of the card in `row`, built afresh (the caller owns it); none for a busy file card.
    QMenu* cardMenu(int row);
    // One entry of a file card's menu: sending and deleting ask first (the device picker, a confirmation,
    // each beside the panel), the rest go to the file-card model at once.
    void runFileAction(const FileCardContent& file, FileCardAction action);
    // Brings the selected card into view once it is among the rows (on the next turn of the event loop):
    // asked when the panel opens and whenever the selection, the search, the filters or the section change.
    void revealSelection();

signals:
    void previewRequested(const Clip& clip);
    // A sheet of a file card opened (the device picker or the delete confirmation); it closes itself.
    void sheetOpened(QDialog* sheet);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;

private:
    QMenu* fileMenu(const FileCardContent& file);
    // Opens a sheet of a file card beside the panel, where the panel's other sheets go.
    void openBesidePanel(QDialog& sheet);
    void scrollToTarget();
    // Lays the selectable status lines over the file cards in view.
    void queueStatusLabels();
    void placeStatusLabels();
    void queueReveal();
    void runReveal();
    void showMenu(const QPoint& position);

    TrayView& m_view;
    TrayRowModel* m_rows;
    TrayCardDelegate* m_delegate;
    QPropertyAnimation* m_scroll;
    QList<QLabel*> m_statusLabels;
    bool m_statusLabelsQueued = false;
    bool m_revealPending = false;
    bool m_revealQueued = false;
};

} // namespace quorvel
