/*
 * Presents the composer's entries to a Qt view as a flat, checkable list. The rows are a private
 * copy, because a view must be told of a change before the row count moves, while entriesChanged
 * arrives with the composer's list already new; followEntries turns the difference into removals,
 * insertions or a reset. Ticks are not copied: data reads them from the composer and setData sends
 * them there.
 */
#include "collections/CollectionEntryModel.h"

#include "collections/CollectionComposer.h"

namespace quorvel {

CollectionEntryModel::CollectionEntryModel(CollectionComposer& composer, QObject* parent)
    : QAbstractListModel(parent), m_composer(composer), m_rows(composer.entries())
{
    connect(&composer, &CollectionComposer::entriesChanged, this, &CollectionEntryModel::followEntries);
    connect(&composer, &CollectionComposer::selectionChanged, this, &CollectionEntryModel::followSelection);
}

int CollectionEntryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant CollectionEntryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const CollectionEntry& entry = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return entry.title;
    case Qt::ToolTipRole:
        // Titles can be long, so the tooltip stops at 500 characters.
        return entry.title.left(500);
    case KindRole:
        return CollectionComposer::kindTitle(entry);
    case IdRole:
        return entry.id;
    case Qt::CheckStateRole:
        return m_composer.selected().contains(entry.id) ? Qt::Checked : Qt::Unchecked;
    default:
        return {};
    }
}

bool CollectionEntryModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= m_rows.size()) {
        return false;
    }
    // No dataChanged is emitted here; the view repaints when selectionChanged reaches
    // followSelection. As setTicked returns nothing, true only means the request was passed on.
    m_composer.setTicked(m_rows.at(index.row()).id, value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags CollectionEntryModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

// Walks both lists by id. With rows A B C D and new entries A D E, A matches, B and C go as one
// run, D matches, and E is then inserted at row 2. An empty new list removes all rows in one run.
void CollectionEntryModel::followEntries()
{
    const QList<CollectionEntry>& next = m_composer.entries();
    // Rows that left, one run at a time, while what stays keeps its order.
    int row = 0;
    int kept = 0;
    while (row < m_rows.size()) {
        if (kept < next.size() && m_rows.at(row).id == next.at(kept).id) {
            ++row;
            ++kept;
            continue;
        }
        int end = row;
        while (end < m_rows.size() && (kept >= next.size() || m_rows.at(end).id != next.at(kept).id)) {
            ++end;
        }
        // The awaited entry is not among the remaining rows: rows A B against A C stop at B, the
        // prefix test fails, and the model resets.
        if (end == m_rows.size() && kept < next.size()) {
            break; // not a pure removal: reset below
        }
        beginRemoveRows({}, row, end - 1);
        m_rows.remove(row, end - row);
        endRemoveRows();
    }
    // The size test must come first, since std::equal would otherwise read past the end of the
    // shorter new list.
    const bool prefix =
        m_rows.size() <= next.size() &&
        std::equal(m_rows.cbegin(), m_rows.cend(), next.cbegin(),
                   [](const CollectionEntry& a, const CollectionEntry& b) { return a.id == b.id; });
    if (!prefix) {
        beginResetModel();
        m_rows = next;
        endResetModel();
        return;
    }
    if (next.size() > m_rows.size()) {
        beginInsertRows({}, int(m_rows.size()), int(next.size()) - 1);
        m_rows = next;
        endInsertRows();
    }
}

void CollectionEntryModel::followSelection()
{
    // The signal does not say which ticks changed, so the whole range is reported. An empty list
    // has no valid first or last index.
    if (!m_rows.isEmpty()) {
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {Qt::CheckStateRole});
    }
}

} // namespace quorvel
