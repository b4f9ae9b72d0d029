/*
 * Reconciles the rows already shown with a freshly supplied list, in place, so attached views get
 * precise signals instead of a model reset. With a panel view given, its signals drive everything:
 * row changes go through apply(), which drops vanished rows first and then walks the new order
 * from the top, while selection changes only touch the rows losing and gaining the mark. The
 * optional trailer is kept outside the entry list and sits at the index just past it, so entry
 * changes never have to account for it.
 */
#include "tray/TrayRowModel.h"

#include "tray/TrayView.h"

#include <QSet>

namespace quorvel {

TrayRowModel::TrayRowModel(QObject* parent) : QAbstractListModel(parent) {}

TrayRowModel::TrayRowModel(TrayView& view, QObject* parent) : QAbstractListModel(parent), m_view(&view)
{
    auto follow = [this] { apply(m_view->historyRows()); };
    connect(&view, &TrayView::rowsChanged, this, follow);
    connect(&view.browser(), &LibraryBrowser::viewChanged, this, follow);
    connect(&view, &TrayView::selectionChanged, this, &TrayRowModel::selectionMoved);
    follow();
    m_selected = view.selected().value_or(QString());
}

int TrayRowModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size()) + (m_trailer ? 1 : 0);
}

void TrayRowModel::setTrailer(const std::optional<QString>& title)
{
    const int row = int(m_rows.size());
    // Presence is unchanged here, so no row comes or goes: at most the title differs, and two
    // absent titles compare equal and emit nothing.
    if (title.has_value() == m_trailer.has_value()) {
        if (m_trailer != title) {
            m_trailer = title;
            emit dataChanged(index(row), index(row));
        }
        return;
    }
    if (title) {
        beginInsertRows({}, row, row);
        m_trailer = title;
        endInsertRows();
    } else {
        beginRemoveRows({}, row, row);
        m_trailer.reset();
        endRemoveRows();
    }
}

QVariant TrayRowModel::data(const QModelIndex& index, int role) const
{
    // This test comes before the bounds check because the trailer's row equals m_rows.size(),
    // which that check rejects; the trailer's other roles fall through to it and yield an empty
    // value.
    if (isTrailer(index.row()) && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)) {
        return *m_trailer;
    }
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const TrayHistoryEntry& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.isClip() ? row.clip().displayTitle() : row.file().name;
    case Qt::AccessibleTextRole:
        return QStringLiteral("Select ") + (row.isClip() ? row.clip().displayTitle() : row.file().name);
    case KeyRole:
        return row.id();
    case ItemIdRole:
        return row.itemId();
    case SelectedRole:
        return !m_selected.isEmpty() && row.itemId() == m_selected;
    default:
        return {};
    }
}

int TrayRowModel::rowOf(const QString& itemId) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).itemId() == itemId) {
            return int(i);
        }
    }
    return -1;
}

// Keys must be unique within `rows`. Example: from A, B, C, D to C, A, E, D, B is removed, C moves
// from row 1 to 0, A stays, E is inserted at row 2 and D already matches.
void TrayRowModel::apply(const QList<TrayHistoryEntry>& rows)
{
    QSet<QString> wanted;
    wanted.reserve(rows.size());
    for (const TrayHistoryEntry& row : rows) {
        wanted.insert(row.id());
    }
    removeMissing(wanted);

    QSet<QString> present;
    present.reserve(m_rows.size());
    for (const TrayHistoryEntry& row : std::as_const(m_rows)) {
        present.insert(row.id());
    }

    // Every row before `i` now matches `rows`; each step inserts a run of new rows, moves one row up into
    // place, or refreshes the content of a row already there.
    for (qsizetype i = 0; i < rows.size();) {
        const QString key = rows.at(i).id();
        if (i < m_rows.size() && m_rows.at(i).id() == key) {
            if (!(m_rows.at(i) == rows.at(i))) {
                m_rows[i] = rows.at(i);
                const QModelIndex changed = index(int(i));
                emit dataChanged(changed, changed);
            }
            ++i;
            continue;
        }
        if (!present.contains(key)) {
            qsizetype end = i;
            while (end < rows.size() && !present.contains(rows.at(end).id())) {
                ++end;
            }
            beginInsertRows({}, int(i), int(end - 1));
            for (qsizetype j = i; j < end; ++j) {
                m_rows.insert(j, rows.at(j));
                present.insert(rows.at(j).id());
            }
            endInsertRows();
            i = end;
            continue;
        }
        // The key is present but not at `i`, and earlier rows are settled, so it must lie further
        // down; the loop relies on this and has no end check.
        qsizetype from = i + 1;
        while (m_rows.at(from).id() != key) {
            ++from;
        }
        beginMoveRows({}, int(from), int(from), {}, int(i));
        m_rows.move(from, i);
        endMoveRows();
        // The content check happens on the next pass over the same position.
    }
}

void TrayRowModel::removeMissing(const QSet<QString>& keep)
{
    // Walking from the back keeps the lower indexes valid after each removal, and neighbours go as
    // one run: keeping A and D of A, B, C, D removes rows 1 to 2 in a single step.
    for (qsizetype end = m_rows.size(); end > 0;) {
        if (keep.contains(m_rows.at(end - 1).id())) {
            --end;
            continue;
        }
        qsizetype start = end - 1;
        while (start > 0 && !keep.contains(m_rows.at(start - 1).id())) {
            --start;
        }
        beginRemoveRows({}, int(start), int(end - 1));
        m_rows.remove(start, end - start);
        endRemoveRows();
        end = start;
    }
}

void TrayRowModel::selectionMoved()
{
    // The new id is stored before any signal, so views that reread SelectedRole get the new state
    // for both rows; an id that isn't listed is skipped.
    const QString previous = std::exchange(m_selected, m_view->selected().value_or(QString()));
    for (const QString& id : {previous, m_selected}) {
        const int row = id.isEmpty() ? -1 : rowOf(id);
        if (row >= 0) {
            emit dataChanged(index(row), index(row), {SelectedRole});
        }
    }
}

} // namespace quorvel
