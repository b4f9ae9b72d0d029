#pragma once

#include <QStyledItemDelegate>

class QLabel;

namespace quorvel {

class Clip;
class SourceIconCache;
class ThumbnailCache;
class TrayView;
struct FileCardContent;

// Draws one card of the strip (a history item or a file card) and turns clicks on it into the panel's
// operations: a click selects, a double click selects and pastes, the footer's buttons pin and copy.
class TrayCardDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int cardWidth = 194;
    static constexpr int headerHeight = 46;
    static constexpr int contentHeight = 142;
    static constexpr int footerHeight = 28;
    // The tallest card; a lower strip gets lower cards, down to a few lines of text.
    static constexpr int cardHeight = headerHeight + contentHeight + footerHeight;
    static constexpr int minimumCardHeight = headerHeight + 48 + footerHeight;

    TrayCardDelegate(TrayView& view, ThumbnailCache& thumbnails, QObject* parent = nullptr);

    // The cards' height, fitted to the strip (within minimumCardHeight and cardHeight).
    void setCardHeight(int height);
    int currentCardHeight() const { return m_cardHeight; }
    SourceIconCache& icons() const { return *m_icons; }

    // The header colour of an item from this source.
    static QColor sourceColor(const QString& source);
    // How long ago, in a few characters ("now", "5 min", "3 h", "2 d").
    static QString age(double created, double now);
    // The lines a text card shows of `text` (its own line breaks kept), at most `lines` of `width` pixels.
    static QStringList previewLines(const QString& text, const QFont& font, int width, int lines);
    // The card's tooltip.
    static QString tooltip(const Clip& clip, bool directPaste);
    static QRect pinButton(const QRect& card);
    static QRect copyButton(const QRect& card);
    // The file card's action row: its primary button, its actions menu, and the pause button while busy.
    static QRect primaryButton(const QRect& card);
    static QRect menuButton(const QRect& card, bool busy);
    static QRect pauseButton(const QRect& card);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // A file card's status line is a label over the card (the strip lays one over each file card in view)
    // so that the user can select it and copy it; it never takes the keyboard from the panel, and a press on
    // it selects its card.
    QLabel* makeStatusLabel(QWidget* parent);
    // Shows the status of `file`, whose card lies at `card`, in `label`.
    void showStatus(QLabel& label, const QRect& card, const FileCardContent& file) const;
    // Where the status line of `file` lies on its card.
    static QRect fileStatusArea(const QRect& card, const QFont& font, const FileCardContent& file);

signals:
    // The actions menu of the file card in `row` was asked for at `globalPosition`.
    void fileMenuRequested(int row, const QPoint& globalPosition);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool fileEvent(QEvent* event, const FileCardContent& file, int row, const QRect& card);
    void paintTrailer(QPainter& painter, const QRect& card, const QPalette& palette,
                      const QString& title) const;
    void paintClip(QPainter& painter, const QRect& card, const QPalette& palette, const Clip& clip) const;
    void paintFile(QPainter& painter, const QRect& card, const QPalette& palette,
                   const FileCardContent& file) const;
    void paintPreview(QPainter& painter, const QRect& area, const QPalette& palette, const Clip& clip) const;

    TrayView& m_view;
    ThumbnailCache& m_thumbnails;
    SourceIconCache* m_icons;
    int m_cardHeight = cardHeight;
};

} // namespace quorvel
