#pragma once

#include "records/Clip.h"
#include "records/ClipList.h"
#include "records/Snapshot.h"
#include "store/RowChanges.h"

#include <QCollator>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <vector>

namespace quorvel {

// The lists the store publishes, worked out from the library's records: history items newest `created`
// first, categories by name (case-insensitive collation), and the devices newest first that have a revision
// and nothing queued. Equal sort keys keep the library's own record order. A rebuild sorts every record;
// after an edit only the rows of the records that changed are taken out and put back in place, which gives
// exactly the lists a rebuild gives, at the cost of a few rows instead of a sort of the whole library.
// The rows are the library's own shared records, never copies: a row costs a pointer.
class LibraryProjection {
public:
    // What one rebuild or update did to the lists.
    struct Changes {
        RowChanges itemRows;
        bool items = false; // items() differs (also when only rows of equal times changed places)
        bool categories = false;
        bool devices = false;

        bool operator==(const Changes&) const = default;
    };

    // Where a record is in the library now: the record (null when gone) and its place in the library's order.
    struct Place {
        SharedClip record;
        qsizetype position = -1;
    };
    using Lookup = std::function<Place(const QString& id)>;

    LibraryProjection();
    // Its orderings refer to the object itself.
    LibraryProjection(const LibraryProjection&) = delete;
    LibraryProjection& operator=(const LibraryProjection&) = delete;

    const ClipList& items() const { return m_items.rows(); }
    const ClipList& categories() const { return m_categories.rows(); }
    const ClipList& devices() const { return m_devices; }

    // Works every list out again from all records.
    Changes rebuild(const Snapshot& snapshot);

    // Every list of a library worked out from none, on any thread (the reading worker at start), for a
    // projection that has published nothing yet to take with adopt().
    struct Prepared {
        ClipList source; // the records they were worked out from
        ClipList items;
        ClipList categories;
        ClipList deviceRecords;
        ClipList devices;
        Changes changes;
    };
    static Prepared prepare(const Snapshot& snapshot);
    // Takes the prepared lists when they were worked out from these very records and this projection has
    // published nothing yet; else works every list out again. Either way what rebuild() gives.
    Changes adopt(const Snapshot& snapshot, Prepared prepared);

    // Brings the lists up to date after the records of `ids` were replaced the way the write path replaces
    // a record: every record of the id taken out of the library and the new one appended at its end. Falls
    // back to a rebuild when the library does not end with a record of each id. The devices are checked
    // again on every call, as their revisions and queued changes move without a record changing.
    Changes update(const Snapshot& snapshot, const QSet<QString>& ids);

    // Brings the lists up to date after the records of the ids in `before` were replaced in their places
    // (or appended, or taken away again): `before` holds each id's record as the lists last showed it
    // (null when it had none), `lookup` finds the records now. Costs what the ids cost, not what the
    // library holds: each row is found by its sort key, and an edit that keeps a row's place keeps the row.
    Changes update(const Snapshot& snapshot, const QHash<QString, SharedClip>& before, const Lookup& lookup);

    // The rows of one published list in order, with what a change of some of its records did to them.
    class OrderedRows {
    public:
        using Holds = std::function<bool(const Clip&)>;
        using Before = std::function<bool(const Clip&, const Clip&)>;

        struct Edit {
            RowChanges rows;
            bool changed = false;
        };

        OrderedRows(Holds holds, Before before);

        const ClipList& rows() const { return m_rows; }
        void take(ClipList rows) { m_rows = std::move(rows); }
        // Every record of `records` that the list holds, stably sorted; what changed against the old rows.
        Edit rebuild(const ClipList& records);
        // Takes out every row of `ids` and puts in the records of `appended` that the list holds, each after
        // every row it does not sort before (they come last in the library's order).
        Edit replace(const QSet<QString>& ids, const QList<SharedClip>& appended);
        // Replaces the row of each id of `before` by the record `lookup` finds now, in the place that a
        // stable sort of the library gives it (equal keys in the library's order).
        Edit replace(const QHash<QString, SharedClip>& before, const Lookup& lookup);

    private:
        Edit replaceMany(const QHash<QString, SharedClip>& before, const Lookup& lookup);
        // The row before which each of `incoming` (in their order) goes, among the rows not `leaving`
        // (m_rows.size(): last).
        std::vector<qsizetype> placesOf(const QList<SharedClip>& incoming, const std::vector<bool>& leaving,
                                        const Lookup& lookup) const;
        qsizetype rowOf(const Clip& record) const;
        // The row that shows `record` (found by its key and id), or -1.
        qsizetype findRow(const Clip& record) const;
        // Whether `record` at row `row` keeps the list in order (the row itself left out).
        bool fits(qsizetype row, const Clip& record, const Lookup& lookup) const;
        bool ordered(const Clip& a, const Clip& b, const Lookup& lookup) const;

        Holds m_holds;
        Before m_before;
        ClipList m_rows;
    };

private:
    // Applies one replacement to every list and publishes the devices again.
    Changes replaceRows(const Snapshot& snapshot,
                        const std::function<OrderedRows::Edit(OrderedRows&)>& replace);
    bool publishDevices(const Snapshot& snapshot);

    QCollator m_collator;
    OrderedRows m_items;
    OrderedRows m_categories;
    OrderedRows m_deviceRecords; // every live device record; the published ones are filtered on each call
    ClipList m_devices;
};

} // namespace quorvel
