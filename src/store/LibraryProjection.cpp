#include "store/LibraryProjection.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <vector>

namespace quorvel {

namespace {

bool isLive(const Clip& record, const char* type)
{
    return !record.deleted && record.recordType() == QLatin1String(type);
}

using RowPlace = QPair<qsizetype, QString>; // a row's index and id

// From this many changed records on, the rows are worked out in one pass over the list (see replaceMany).
constexpr qsizetype manyRows = 16;

} // namespace

// --- One ordered list -------------------------------------------------------------------------------------

LibraryProjection::OrderedRows::OrderedRows(Holds holds, Before before)
    : m_holds(std::move(holds)), m_before(std::move(before))
{
}

LibraryProjection::OrderedRows::Edit LibraryProjection::OrderedRows::rebuild(const ClipList& records)
{
    // The slots are sorted by reference and shared once, in order, into a list of exactly their size.
    std::vector<const SharedClip*> held;
    held.reserve(size_t(records.size()));
    for (const SharedClip& record : records.sharedRecords()) {
        if (m_holds(*record)) {
            held.push_back(&record);
        }
    }
    // A library kept in the order of its times (captures appended) already holds its rows reversed: with
    // no two keys equal, the reversed list is exactly what the stable sort gives.
    const auto before = [this](const SharedClip* a, const SharedClip* b) { return m_before(**a, **b); };
    const bool reversed =
        std::adjacent_find(held.begin(), held.end(), [&](const SharedClip* a, const SharedClip* b) {
            return !before(b, a);
        }) == held.end();
    if (reversed) {
        std::reverse(held.begin(), held.end());
    } else {
        std::stable_sort(held.begin(), held.end(), before);
    }
    const auto count = qsizetype(held.size());
    ClipList rows = count >= 1024 ? ClipList::withRoomAtFront(count) : ClipList();
    if (count < 1024) {
        rows.reserve(count);
    }
    for (const SharedClip* record : held) {
        rows.append(*record);
    }
    Edit edit{rowChanges(m_rows, rows), false};
    edit.changed = !edit.rows.isEmpty() || m_rows != rows; // without row changes, equal keys changed places
    // Taken even when it shows the same: its rows are the library's records now.
    m_rows = std::move(rows);
    return edit;
}

LibraryProjection::OrderedRows::Edit
LibraryProjection::OrderedRows::replace(const QSet<QString>& ids, const QList<SharedClip>& appended)
{
    QList<RowPlace> before;
    QHash<QString, SharedClip> earlier;
    // Every row is looked up: by its id as held, which makes no text.
    QSet<RecordId> replaced;
    for (const QString& id : ids) {
        replaced.insert(id);
    }
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const Clip& row = m_rows.at(i);
        if (replaced.contains(row.id)) {
            before.append({i, row.id});
            earlier.insert(row.id, m_rows.shared(i));
        }
    }
    QList<SharedClip> incoming;
    for (const SharedClip& record : appended) {
        if (m_holds(*record)) {
            incoming.append(record);
        }
    }
    if (before.isEmpty() && incoming.isEmpty()) {
        return {};
    }

    if (!before.isEmpty()) {
        m_rows.removeIf([&](const Clip& row) { return replaced.contains(row.id); });
    }
    // The incoming records come after every record already in the library, so each goes behind the rows
    // it does not sort before: the place a stable sort of the whole library gives it.
    for (const SharedClip& record : std::as_const(incoming)) {
        const auto at = std::upper_bound(m_rows.cbegin(), m_rows.cend(), *record, m_before);
        m_rows.insertKeepingRoomAtFront(at - m_rows.cbegin(), record);
    }
    QList<RowPlace> after;
    QSet<QString> present;
    for (const SharedClip& record : std::as_const(incoming)) {
        after.append({rowOf(*record), record->id});
        present.insert(record->id);
    }
    std::sort(after.begin(), after.end());

    Edit edit;
    for (const auto& [index, id] : std::as_const(after)) {
        const auto old = earlier.constFind(id);
        if (old == earlier.cend()) {
            edit.rows.inserted.append(id);
        } else if (!(**old == m_rows.at(index))) {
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

LibraryProjection::OrderedRows::Edit
LibraryProjection::OrderedRows::replace(const QHash<QString, SharedClip>& before, const Lookup& lookup)
{
    if (before.size() >= manyRows) {
        return replaceMany(before, lookup);
    }
    struct Row {
        qsizetype row;
        QString id;
    };
    QList<Row> removedRows;
    QStringList placed; // inserted or changed: their rows are looked up once every id is in place
    QSet<QString> inserted;
    QSet<QString> moved; // same content in another place: not a changed row, but a changed list
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const QString& id = it.key();
        const qsizetype oldRow = *it && m_holds(**it) ? findRow(**it) : -1;
        const SharedClip now = lookup(id).record;
        const bool held = now && m_holds(*now);
        if (oldRow >= 0 && held && fits(oldRow, *now, lookup)) {
            const bool changed = !(m_rows.at(oldRow) == *now);
            m_rows.replace(oldRow, now); // the library's record, even when it shows the same
            if (changed) {
                placed.append(id);
            }
            continue;
        }
        if (oldRow >= 0) {
            removedRows.append({oldRow, id});
            if (held && m_rows.at(oldRow) == *now) {
                moved.insert(id);
            }
            m_rows.removeAt(oldRow);
        }
        if (held) {
            const auto at =
                std::upper_bound(m_rows.cbegin(), m_rows.cend(), *now,
                                 [&](const Clip& a, const Clip& b) { return ordered(a, b, lookup); });
            m_rows.insertKeepingRoomAtFront(at - m_rows.cbegin(), now);
            placed.append(id);
            if (oldRow < 0) {
                inserted.insert(id);
            }
        }
    }
    Edit edit;
    edit.changed = !moved.isEmpty();
    QList<Row> after;
    for (const QString& id : std::as_const(placed)) {
        after.append({findRow(*lookup(id).record), id});
    }
    std::sort(after.begin(), after.end(), [](const Row& a, const Row& b) { return a.row < b.row; });
    QSet<QString> present;
    for (const Row& row : std::as_const(after)) {
        present.insert(row.id);
        if (!moved.contains(row.id)) {
            (inserted.contains(row.id) ? edit.rows.inserted : edit.rows.changed).append(row.id);
        }
    }
    std::sort(removedRows.begin(), removedRows.end(), [&](const Row& a, const Row& b) {
        return ordered(*before.value(a.id), *before.value(b.id), lookup);
    });
    for (const Row& row : std::as_const(removedRows)) {
        if (!present.contains(row.id)) {
            edit.rows.removed.append(row.id);
        }
    }
    edit.changed = edit.changed || !edit.rows.isEmpty();
    return edit;
}

// Every row leaves in one pass over the list and every record comes in by one merge with it, so that the
// rows behind each changed one do not move once per change.
LibraryProjection::OrderedRows::Edit
LibraryProjection::OrderedRows::replaceMany(const QHash<QString, SharedClip>& before, const Lookup& lookup)
{
    struct Replaced {
        QString id;
        qsizetype oldRow = -1;
        SharedClip now; // null: no row now
    };
    QList<Replaced> replaced;
    replaced.reserve(before.size());
    std::vector<bool> leaving(size_t(m_rows.size()), false);
    QList<SharedClip> incoming;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        Replaced change{it.key(), *it && m_holds(**it) ? findRow(**it) : -1, lookup(it.key()).record};
        if (change.now && !m_holds(*change.now)) {
            change.now.reset();
        }
        if (change.oldRow >= 0) {
            leaving[size_t(change.oldRow)] = true;
        }
        if (change.now) {
            incoming.append(change.now);
        }
        replaced.append(std::move(change));
    }
    const auto inOrder = [&](const Clip& a, const Clip& b) { return ordered(a, b, lookup); };
    std::sort(incoming.begin(), incoming.end(),
              [&](const SharedClip& a, const SharedClip& b) { return inOrder(*a, *b); });

    const std::vector<qsizetype> places = placesOf(incoming, leaving, lookup);
    const qsizetype count =
        m_rows.size() - std::count(leaving.cbegin(), leaving.cend(), true) + incoming.size();
    ClipList rows = count >= 1024 ? ClipList::withRoomAtFront(count) : ClipList();
    rows.reserve(count);
    size_t next = 0;
    for (qsizetype i = 0; i <= m_rows.size(); ++i) {
        for (; next < places.size() && places[next] == i; ++next) {
            rows.append(incoming.at(qsizetype(next)));
        }
        if (i < m_rows.size() && !leaving[size_t(i)]) {
            rows.append(m_rows.shared(i));
        }
    }
    const ClipList old = std::exchange(m_rows, std::move(rows));

    QList<RowPlace> placed;
    QList<RowPlace> removed;
    QSet<QString> inserted;
    for (const Replaced& change : std::as_const(replaced)) {
        if (!change.now) {
            if (change.oldRow >= 0) {
                removed.append({change.oldRow, change.id});
            }
        } else if (change.oldRow < 0) {
            placed.append({rowOf(*change.now), change.id});
            inserted.insert(change.id);
        } else if (!(old.at(change.oldRow) == *change.now)) {
            placed.append({rowOf(*change.now), change.id});
        }
    }
    std::sort(placed.begin(), placed.end());
    std::sort(removed.begin(), removed.end());
    Edit edit;
    for (const auto& [row, id] : std::as_const(placed)) {
        (inserted.contains(id) ? edit.rows.inserted : edit.rows.changed).append(id);
    }
    for (const auto& [row, id] : std::as_const(removed)) {
        edit.rows.removed.append(id);
    }
    // Without row changes, records of equal content may still have changed places.
    edit.changed = !edit.rows.isEmpty() || old != m_rows;
    return edit;
}

std::vector<qsizetype> LibraryProjection::OrderedRows::placesOf(const QList<SharedClip>& incoming,
                                                                const std::vector<bool>& leaving,
                                                                const Lookup& lookup) const
{
    // Each record goes before the first staying row that it sorts before, as an insertion would put it. The
    // rows it follows by their sort key alone are passed over by a binary search, so that a few records
    // placed in a long list read a few rows, not all of them; rows of an equal key are then compared one by
    // one, in the library's order.
    std::vector<qsizetype> places;
    places.reserve(size_t(incoming.size()));
    qsizetype from = 0;
    for (const SharedClip& shared : incoming) {
        const Clip& record = *shared;
        qsizetype at = std::partition_point(m_rows.cbegin() + from, m_rows.cend(),
                                            [&](const Clip& row) { return m_before(row, record); }) -
                       m_rows.cbegin();
        while (at < m_rows.size() && (leaving[size_t(at)] || !ordered(record, m_rows.at(at), lookup))) {
            ++at;
        }
        places.push_back(at);
        from = at;
    }
    return places;
}

qsizetype LibraryProjection::OrderedRows::findRow(const Clip& record) const
{
    const auto [first, last] = std::equal_range(m_rows.cbegin(), m_rows.cend(), record, m_before);
    const auto found = std::find_if(first, last, [&](const Clip& row) { return row.id == record.id; });
    return found == last ? -1 : found - m_rows.cbegin();
}

bool LibraryProjection::OrderedRows::ordered(const Clip& a, const Clip& b, const Lookup& lookup) const
{
    if (m_before(a, b)) {
        return true;
    }
    if (m_before(b, a)) {
        return false;
    }
    return lookup(a.id).position < lookup(b.id).position;
}

bool LibraryProjection::OrderedRows::fits(qsizetype row, const Clip& record, const Lookup& lookup) const
{
    return (row == 0 || ordered(m_rows.at(row - 1), record, lookup)) &&
           (row + 1 >= m_rows.size() || ordered(record, m_rows.at(row + 1), lookup));
}

qsizetype LibraryProjection::OrderedRows::rowOf(const Clip& record) const
{
    const auto [first, last] = std::equal_range(m_rows.cbegin(), m_rows.cend(), record, m_before);
    const auto found = std::find_if(first, last, [&](const Clip& row) { return row.id == record.id; });
    return found - m_rows.cbegin();
}

// --- The published lists ----------------------------------------------------------------------------------

LibraryProjection::LibraryProjection()
    : m_items([](const Clip& record) { return !record.deleted && !record.recordType(); },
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

LibraryProjection::Prepared LibraryProjection::prepare(const Snapshot& snapshot)
{
    LibraryProjection lists;
    Changes changes = lists.rebuild(snapshot);
    return Prepared{snapshot.clips,  lists.items(),     lists.categories(), lists.m_deviceRecords.rows(),
                    lists.devices(), std::move(changes)};
}

LibraryProjection::Changes LibraryProjection::adopt(const Snapshot& snapshot, Prepared prepared)
{
    const bool published = !items().isEmpty() || !categories().isEmpty() ||
                           !m_deviceRecords.rows().isEmpty() || !m_devices.isEmpty();
    if (published || !snapshot.clips.isSharedWith(prepared.source)) {
        return rebuild(snapshot);
    }
    m_items.take(std::move(prepared.items));
    m_categories.take(std::move(prepared.categories));
    m_deviceRecords.take(std::move(prepared.deviceRecords));
    m_devices = std::move(prepared.devices);
    return std::move(prepared.changes);
}

LibraryProjection::Changes LibraryProjection::update(const Snapshot& snapshot, const QSet<QString>& ids)
{
    QList<SharedClip> appended;
    QSet<QString> found;
    for (qsizetype i = snapshot.clips.size() - 1; i >= 0 && ids.contains(snapshot.clips.at(i).id); --i) {
        appended.append(snapshot.clips.shared(i));
        found.insert(snapshot.clips.at(i).id);
    }
    if (found.size() != ids.size()) {
        return rebuild(snapshot); // not a library the write path left: the records were changed otherwise
    }
    std::reverse(appended.begin(), appended.end());
    return replaceRows(snapshot, [&](OrderedRows& rows) { return rows.replace(ids, appended); });
}

LibraryProjection::Changes LibraryProjection::update(const Snapshot& snapshot,
                                                     const QHash<QString, SharedClip>& before,
                                                     const Lookup& lookup)
{
    return replaceRows(snapshot, [&](OrderedRows& rows) { return rows.replace(before, lookup); });
}

LibraryProjection::Changes
LibraryProjection::replaceRows(const Snapshot& snapshot,
                               const std::function<OrderedRows::Edit(OrderedRows&)>& replace)
{
    Changes changes;
    OrderedRows::Edit items = replace(m_items);
    changes.itemRows = std::move(items.rows);
    changes.items = items.changed;
    changes.categories = replace(m_categories).changed;
    replace(m_deviceRecords);
    changes.devices = publishDevices(snapshot);
    return changes;
}

bool LibraryProjection::publishDevices(const Snapshot& snapshot)
{
    QSet<QString> waiting;
    for (const Mutation& change : snapshot.pending) {
        waiting.insert(change.id);
    }
    ClipList devices;
    const ClipList& live = m_deviceRecords.rows();
    for (qsizetype i = 0; i < live.size(); ++i) {
        if (snapshot.revisions.contains(live.at(i).id) && !waiting.contains(live.at(i).id)) {
            devices.append(live.shared(i));
        }
    }
    const bool changed = devices != m_devices;
    m_devices = std::move(devices); // the library's records, even when they show the same
    return changed;
}

} // namespace quorvel
