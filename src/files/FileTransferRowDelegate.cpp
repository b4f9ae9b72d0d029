/*
 * Places a live FileTransferRow over each row of the list and keeps its content and height
 * current. The view asks createEditor for the widget, calls setEditorData when the model reports a
 * change, and sizes the row by sizeHint, which measures that widget. paint draws only what lies
 * behind it.
 */
#include "files/FileTransferRowDelegate.h"

#include "files/FileTransferListModel.h"

#include <QApplication>
#include <QListView>
#include <QPainter>

namespace quorvel {

namespace {

const FileTransferListModel* listOf(const QModelIndex& index)
{
    // Null when the index belongs to another kind of model, for example a proxy; the callers then
    // do nothing.
    return qobject_cast<const FileTransferListModel*>(index.model());
}

} // namespace

// The list becomes the delegate's parent and so its owner, which keeps the stored reference to it
// valid.
FileTransferRowDelegate::FileTransferRowDelegate(QListView& list, Act act)
    : QStyledItemDelegate(&list), m_list(list), m_act(std::move(act))
{
}

QWidget* FileTransferRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                               const QModelIndex& index) const
{
    const FileTransferListModel* model = listOf(index);
    if (!model) {
        return nullptr;
    }
    const TransferItem& item = model->item(index.row());
    // The row stays with its transfer (rows are kept by id), so the id it acts on never changes.
    auto* row = new FileTransferRow(
        item, [act = m_act, id = item.id()](FileTransferRow::Action action) { act(id, action); }, parent);
    row->setAutoFillBackground(false);
    return row;
}

void FileTransferRowDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* row = qobject_cast<FileTransferRow*>(editor);
    const FileTransferListModel* model = listOf(index);
    if (!row || !model) {
        return;
    }
    row->show(model->item(index.row()));
    // Its texts may now take more or fewer lines.
    emit const_cast<FileTransferRowDelegate*>(this)->sizeHintChanged(index);
}

void FileTransferRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                   const QModelIndex&) const
{
    editor->setGeometry(option.rect);
}

QSize FileTransferRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Spacing lies on both sides: a viewport of 400 with spacing 6 leaves 388. The minimum of 1
    // covers a list not yet laid out.
    const int width = std::max(1, m_list.viewport()->width() - 2 * m_list.spacing());
    const QWidget* row = m_list.indexWidget(index);
    if (!row) {
        return QSize(width, QStyledItemDelegate::sizeHint(option, index).height());
    }
    // The labels wrap, so the height depends on the width. Until the row has its widget, the
    // default height above stands in.
    const int height = row->hasHeightForWidth() ? row->heightForWidth(width) : -1;
    return QSize(width, height > 0 ? height : row->sizeHint().height());
}

void FileTransferRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    // The row's widget draws its texts; the background and the selection show through around it.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The model also gives the name as display text, which would otherwise be painted beneath the
    // widget's own label.
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
}

} // namespace quorvel
