#pragma once

#include <QStyledItemDelegate>

namespace quorvel {

class Clip;
class LibraryView;
struct FileCardContent;

// Draws one card of the library's grid, a history item or a file card, and turns clicks into the screen's
// operations: a click on a history card copies it (or toggles it while selecting), a click on its "…" opens
// its menu. Texts from the library are drawn as plain text.
class LibraryCardDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int clipHeight = 208;
    static constexpr int fileHeight = 235;
    static constexpr int spacing = 12;
    static constexpr int excerptLength = 4096;
    static constexpr int excerptLines = 7;

    explicit LibraryCardDelegate(LibraryView& view, QObject* parent = nullptr);

    // The "…" button of a history card.
    static QRect menuButton(const QRect& card);
    // The action row of a file card: its primary button, its "Cancel" (while busy) and its menu button.
    static QRect filePrimaryButton(const QRect& card, const QString& title, const QFont& font);
    static QRect fileCancelButton(const QRect& card, const QFont& font);
    static QRect fileMenuButton(const QRect& card);
    // The card's accessible label: its kind word and its source.
    static QString accessibleLabel(const Clip& clip);

    void setColumnWidth(int width) { m_columnWidth = width; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    void menuRequested(const QModelIndex& index, const QPoint& globalPosition);

private:
    void paintClip(QPainter& painter, const QRect& card, const QPalette& palette, const Clip& clip) const;
    void paintFile(QPainter& painter, const QRect& card, const QPalette& palette,
                   const FileCardContent& file) const;
    void paintButton(QPainter& painter, const QRect& area, const QString& title, const QPalette& palette,
                     bool enabled) const;

    LibraryView& m_view;
    int m_columnWidth = 240;
};

} // namespace quorvel
