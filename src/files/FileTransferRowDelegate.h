#pragma once

#include "files/FileTransferRow.h"

#include <QStyledItemDelegate>

#include <functional>

class QListView;

namespace quorvel {

// Draws the Files window's rows: each row of a FileTransferListModel is a FileTransferRow, opened as the
// row's persistent editor, so its buttons are real controls (focus, keyboard, accessible names). A changed
// transfer is shown in the row's widget in place; the delegate only paints the row's background and
// selection behind it and tells the view the row's height for the list's width.
class FileTransferRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using Act = std::function<void(const QString& id, FileTransferRow::Action action)>;

    FileTransferRowDelegate(QListView& list, Act act);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    QListView& m_list;
    Act m_act;
};

} // namespace quorvel
