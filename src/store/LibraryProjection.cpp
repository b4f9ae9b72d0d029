#include "store/LibraryProjection.h"

#include <QHash>
#include <algorithm>

namespace quorvel {

namespace {

bool isLive(const Clip& record, const char* type)
{
    return !record.deleted && record.recordType == QLatin1String(type);
}

using Place = QPair<qsizetype, QString>; // a row's index and id

} // namespace

// --- One ordered list -------------------------------------------------------------------------------------

LibraryProjection::OrderedRows::OrderedRows(Holds holds, Before before)
    : m_holds(std::move(holds)), m_before(std::move(before))
{
}

LibraryProjection::OrderedRows::Edit LibraryProjection::OrderedRows::rebuild(const QList<Clip>& records)
{
    QList<Clip> rows;
    for (const Clip& record : records) {
        if (m_holds(record)) {
            rows.append(record);
        }
    }
    std::stable_sort(rows.begin(), rows.end(), m_before);
    Edit edit{rowChanges(m_rows, rows), false};
    edit.changed = !edit.rows.isEmpty() || m_rows != rows; // without row changes, equal keys changed places
    if (edit.changed) {
        m_rows = std::move(rows);
    }
    return edit;
}

LibraryProjection::OrderedRows::Edit
LibraryProjection::OrderedRows::replace(const QSet<QString>& ids, const QList<const Clip*>& appended)
{
    QList<Place> before;
    QHash<QString, Clip> earlier;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const Clip& row = m_rows.at(i);
        if (ids.contains(row.id)) {
            before.append({i, row.id});
            earlier.insert(row.id, row);
        }
    }
    QList<const Clip*> incoming;
    for (const Clip* record : appended) {
        if (m_holds(*record)) {
            incoming.append(record);
        }
    }
    if (before.isEmpty() && incoming.isEmpty()) {
        return {};
    }

    if (!before.isEmpty()) {
        m_rows.removeIf([&](const Clip& row) { return ids.contains(row.id); });
    }
    // The incoming records come after every record already in the library, so each goes behind the rows
    // it does not sort before: the place a stable sort of the whole library gives it.
    for (const Clip* record : std::as_const(incoming)) {
        const auto at = std::upper_bound(m_rows.cbegin(), m_rows.cend(), *record, m_before);
        m_rows.insert(at - m_rows.cbegin(), *record);
    }
    QList<Place> after;
    QSet<QString> present;
    for (const Clip* record : std::as_const(incoming)) {
        after.append({rowOf(*record), record->id});
        present.insert(record->id);
    }
    std::sort(after.begin(), after.end());

    Edit edit;
    for (const auto& [index, id] : std::as_const(after)) {
        const auto old = earlier.constFind(id);
        if (old == earlier.cend()) {
            edit.rows.inserted.append(id);
        } else if (!(*old == m_rows.at(index))) {
            edit.rows.changed.append(id);
        }
    }
    for (const auto& [index, id] : std::as_const(before)) {
        if (!present.contains(id)) {
            edit.rows.removed.append(id);
        }
    }
    // The rows of the other records kept their order: with the same contents at the same places, the whole
    // list is the same.
    edit.changed = !edit.rows.isEmpty() || before != after;
    return edit;
}

qsizetype LibraryProjection::OrderedRows::rowOf(const Clip& record) const
{
    const auto [first, last] = std::equal_range(m_rows.cbegin(), m_rows.cend(), record, m_before);
    const auto found = std::find_if(first, last, [&](const Clip& row) { return row.id == record.id; });
    return found - m_rows.cbegin();
}

// --- The published lists ----------------------------------------------------------------------------------

LibraryProjection::LibraryProjection()
    : m_items([](const Clip& record) { return !record.deleted && !record.recordType; },
              [](const Clip& a, const Clip& b) { return a.created > b.created; }),
      m_categories([](const Clip& record) { return isLive(record, "category"); },
                   [this](const Clip& a, const Clip& b) { return m_collator.compare(a.text, b.text) < 0; }),
      m_deviceRecords([](const Clip& record) { return isLive(record, "device"); },
                      [](const Clip& a, const Clip& b) { return a.modified > b.modified; })
{
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

LibraryProjection::Changes LibraryProjection::rebuild(const Snapshot& snapshot)
{
    Changes changes;
    OrderedRows::Edit items = m_items.rebuild(snapshot.clips);
    changes.itemRows = std::move(items.rows);
    changes.items = items.changed;
    changes.categories = m_categories.rebuild(snapshot.clips).changed;
    m_deviceRecords.rebuild(snapshot.clips);
    changes.devices = publishDevices(snapshot);
    return changes;
}

LibraryProjection::Changes LibraryProjection::update(const Snapshot& snapshot, const QSet<QString>& ids)
{
    QList<const Clip*> appended;
    QSet<QString> found;
    for (qsizetype i = snapshot.clips.size() - 1; i >= 0 && ids.contains(snapshot.clips.at(i).id); --i) {
        appended.append(&snapshot.clips.at(i));
        found.insert(snapshot.clips.at(i).id);
    }
    if (found.size() != ids.size()) {
        return rebuild(snapshot); // not a library the write path left: the records were changed otherwise
    }
    std::reverse(appended.begin(), appended.end());

    Changes changes;
    OrderedRows::Edit items = m_items.replace(ids, appended);
    changes.itemRows = std::move(items.rows);
    changes.items = items.changed;
    changes.categories = m_categories.replace(ids, appended).changed;
    m_deviceRecords.replace(ids, appended);
    changes.devices = publishDevices(snapshot);
    return changes;
}

bool LibraryProjection::publishDevices(const Snapshot& snapshot)
{
    QSet<QString> waiting;
    for (const Mutation& change : snapshot.pending) {
        waiting.insert(change.id);
    }
    QList<Clip> devices;
    for (const Clip& record : m_deviceRecords.rows()) {
        if (snapshot.revisions.contains(record.id) && !waiting.contains(record.id)) {
            devices.append(record);
        }
    }
    if (devices == m_devices) {
        return false;
    }
    m_devices = std::move(devices);
    return true;
}

} // namespace quorvel
