/*
 * Keeps the rows of a list view in step with successive transfer listings. setItems drops repeated
 * ids, removes the rows that are gone, then walks the new order and inserts, moves or updates one
 * row at a time, so that each change is announced to the view separately.
 */
#include "files/FileTransferListModel.h"

#include <QSet>

namespace quorvel {

FileTransferListModel::FileTransferListModel(QObject* parent) : QAbstractListModel(parent) {}

int FileTransferListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant FileTransferListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return m_rows.at(index.row()).item.name;
    }
    return {};
}

int FileTransferListModel::rowOf(const QString& id) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).item.id() == id) {
            return row;
        }
    }
    return -1;
}

QStringList FileTransferListModel::linesOf(const TransferItem& item)
{
    QString retention = item.retentionSummary();
    const QString link = item.linkSummary();
    if (!link.isEmpty()) {
        retention += QStringLiteral(" · ") + link;
    }
    return {item.name, retention, item.deliverySummary(), item.searchSummary()};
}

void FileTransferListModel::removeMissing(const QList<TransferItem>& items)
{
    QSet<QString> kept;
    for (const TransferItem& item : items) {
        kept.insert(item.id());
    }
    // Walks from the end, since removing a row shifts only the rows below it, which have been
    // checked already.
    for (int row = int(m_rows.size()) - 1; row >= 0; --row) {
        if (!kept.contains(m_rows.at(row).item.id())) {
            beginRemoveRows({}, row, row);
            m_rows.removeAt(row);
            endRemoveRows();
        }
    }
}

void FileTransferListModel::setItems(const QList<TransferItem>& listed)
{
    // Transfer ids are unique on the service; a repeated one would be shown once anyway.
    QList<TransferItem> items;
    QSet<QString> seen;
    for (const TransferItem& item : listed) {
        if (!seen.contains(item.id())) {
            seen.insert(item.id());
            items.append(item);
        }
    }
    removeMissing(items);
    // After each pass the rows 0 to `row` match the new list. From A, B, C to C, A, D: B was
    // removed above, C moves from 1 to 0, A already stands at 1, and D is inserted at 2.
    for (int row = 0; row < items.size(); ++row) {
        const TransferItem& item = items.at(row);
        Row wanted{item, linesOf(item)};
        const int found = rowOf(item.id());
        if (found < 0) {
            beginInsertRows({}, row, row);
            m_rows.insert(row, std::move(wanted));
            endInsertRows();
            continue;
        }
        if (found != row) {
            // Every row before `row` already holds its transfer, so the found one lies further down.
            beginMoveRows({}, found, found, {}, row);
            m_rows.move(found, row);
            endMoveRows();
        }
        Row& shown = m_rows[row];
        // The texts are compared as well as the transfer, because they can change with time alone.
        // The signal names one index, which makes the view refresh that row's open editor.
        if (shown.item != wanted.item || shown.lines != wanted.lines) {
            shown = std::move(wanted);
            emit dataChanged(index(row), index(row));
        }
    }
}

} // namespace quorvel
