#pragma once

#include "records/Clip.h"
#include "records/Snapshot.h"
#include "runtime/AsyncMutex.h"
#include "store/LibraryJournal.h"
#include "store/RecordKeyTable.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace quorvel {

// The one owner of the library's state in memory: the snapshot, the write lock that orders its changes,
// what the running change replaced (its rollback), the checkpoint versions, and what changed since the lists
// were last published.
//
// The library's order is the order in which records were last written: the write path takes every record of
// an id out and puts the new one last. A change costs what the change touches, not what the library holds:
// each record carries an order key that only grows along the library (kept beside the records, never in
// them), and an index by id names each record's key, so a record is found by a binary search of the keys,
// and moving it last empties its slot and appends. The empty slots are closed in one pass when the library
// is next read (a change's checkpoint reads it), so the records behind them move once per change however
// many records it moved, and no other record is renumbered or re-indexed. The rollback of a change keeps the
// records it took out with their keys and the small fields around them, never a copy of the whole library.
// Records are shared, never copied: the published lists hold the writer's own record objects, and a rollback
// puts back the very records the change replaced. Main thread only.
class LibraryWriter {
public:
    // What changed since the lists were last published.
    struct Replacements {
        // The record each replaced id had when the lists were last published (null: it had none).
        QHash<QString, SharedClip> before;
        // Ids whose records changed outside replace(): their earlier record is not known.
        QSet<QString> unknown;
        // The library changed in another way: every list has to be worked out again.
        bool whole = false;
    };

    // The library as it stands. A reference kept across replace() is read again through snapshot() (or
    // after the change's commit()): replace() leaves gaps that only a read closes.
    const Snapshot& snapshot() const
    {
        closeGaps();
        return m_snapshot;
    }
    // The library to change in any way (tests, a library set by hand). Inside a change, the first call
    // keeps a whole copy so that a rollback can still put everything back. Whoever changes records through
    // it says so with recordReplaced() or libraryReplaced(); the revisions it may change make the file's
    // next write a whole one.
    Snapshot& whole();
    // The fields around the records that a change may change without whole(): a rollback puts them back as
    // they were when the change began.
    QList<Mutation>& pending() { return m_snapshot.pending; }
    QList<Clip>& heldBack() { return m_snapshot.heldBack; }
    qint64& cursor() { return m_snapshot.cursor; }
    std::optional<double>& lastSynced() { return m_snapshot.lastSynced; }
    // Sets (or, without `seq`, removes) the relay revision of one record. A change keeps the revision it
    // found for its rollback, and the file is told of that id alone: the table itself is never copied, so
    // a page of events costs what it changes however many records the relay has seen.
    void setRevision(const QString& id, std::optional<qint64> seq);
    // Replaces the library outside any change, and tells the observer so (a library set up whole: its tests).
    void reset(Snapshot snapshot);
    // Takes the library as the files hold it (start): the lists are worked out again, the observer is not
    // told, as nothing needs writing.
    void adopt(Snapshot snapshot);

    using OrderKey = quint64;
    // The lookup of a library's records: the key of each slot, and the keys of each id's records.
    struct IdTable {
        QList<OrderKey> order;
        RecordKeyTable keys;
    };
    // A library as read, with its id table made beside it on the reading thread, so that the first change
    // after the start does not make the table on the main thread.
    struct Adoption {
        Snapshot snapshot;
        IdTable ids;
    };
    static Adoption prepare(Snapshot snapshot);
    void adopt(Adoption library);

    // Told of every record that changes and of every change of the whole library as it happens, so that
    // the library file writes exactly those.
    struct Observer {
        // A record took the place of the record of its id.
        std::function<void(const Clip& record)> recordReplacedInPlace;
        // A record was added or removed, or moved last by a change made through whole().
        std::function<void(const QString& id)> recordChanged;
        std::function<void()> libraryReplaced;
        // The relay revision of one record changed (set, removed or put back).
        std::function<void(const QString& id)> revisionChanged;
        // The revisions table changed in ways not told one by one.
        std::function<void()> revisionsReplaced;
    };
    void setObserver(Observer observer) { m_observer = std::move(observer); }

    // Held by whoever changes the library until that change is on disk or put back, so that a rollback
    // never undoes another change.
    AsyncMutex& writeLock() { return m_writeLock; }
    // The version of the next checkpoint: later versions win over earlier ones that finish late.
    qint64 nextCheckpointVersion() { return ++m_checkpointVersion; }
    qint64 checkpointVersion() const { return m_checkpointVersion; }
    // The heap bytes of the id index and the order keys.
    size_t idTableBytes() const { return m_ids.heapBytes() + size_t(m_order.capacity()) * sizeof(OrderKey); }

    // The first record of this id in the library's order, or null. A library holds one record of an id;
    // files of older versions may hold several, and then the first counts.
    const Clip* find(const RecordId& id) const;
    // That record itself, to share it (null when there is none).
    SharedClip findShared(const RecordId& id) const;
    // Every record of this id, in the library's order.
    QList<SharedClip> records(const RecordId& id) const;
    // The first record of this id that `matches`, or null.
    template <typename Predicate> SharedClip findFirst(const RecordId& id, Predicate matches) const
    {
        for (SharedClip& record : records(id)) {
            if (matches(std::as_const(*record))) {
                return std::move(record);
            }
        }
        return nullptr;
    }
    // The place of the first record of this id in the library's order, or -1.
    qsizetype position(const RecordId& id) const;
    // Writes `record` the way the write path does: every record of its id leaves the library and `record`
    // goes last.
    void replace(const Clip& record);
    void replace(SharedClip record);
    // Puts `record` in the place of `stored`, a record of the library with the same id; the order stays.
    // Goes the way of replace() when the library no longer holds `stored`.
    void replaceInPlace(const Clip& stored, SharedClip record);

    // A change: begin() starts keeping what replace() and whole() change, commit() keeps the change,
    // rollback() puts back exactly what it replaced. Changes do not nest; the write lock orders them.
    void begin();
    void commit();
    void rollback();
    bool changing() const { return m_change.has_value(); }

    // An outbox entry of the running change whose body is sealed by the change's write, off the main
    // thread: its entry stands in the outbox, in its place, with an empty body until then.
    struct Unsealed {
        QString mutation;
        Clip record;
        QString key;          // the relay key it is sealed under
        bool written = false; // the change wrote the record too (see unsealed())
    };
    // Queues `change` (whose body is empty) to be sealed by the running change's write; outside a change,
    // or for a change whose write never comes, the body is sealed at once (see commit()).
    void sealLater(Unsealed change);
    // The entries that wait for their bodies, in the order they were queued, each saying whether the change
    // wrote its record too (so that the record's JSON is worth keeping for the change's journal entry).
    QList<Unsealed> unsealed() const;
    // Puts the bodies sealed for `sealed` (one each, in its order) into the outbox.
    void takeSealed(const QList<Unsealed>& sealed, const QStringList& bodies);
    // Fills the body of every outbox entry of `pending` that `unsealed` names, sealing it here; returns
    // the bodies, one for each of `unsealed`. The JSON of each record sealed that the change wrote goes to
    // `encoded`, when given.
    static QStringList sealInto(QList<Mutation>& pending, const QList<Unsealed>& unsealed,
                                EncodedJson* encoded = nullptr);

    // What the next publish works out: taken, and started afresh.
    Replacements takeReplacements();
    void recordReplaced(const QString& id);
    void libraryReplaced();

private:
    // The records of one id as a change first found them, with their keys, to be put back on a rollback.
    struct Touched {
        RecordId id;
        QList<std::pair<OrderKey, SharedClip>> before; // empty: the id was new
    };
    struct Change {
        Snapshot rest; // every field but the records, as they were at begin()
        QList<Touched> touched;
        QSet<RecordId> seen;
        std::optional<Snapshot> whole;     // the library when whole() was first called
        QList<OrderKey> wholeOrder;        // and the keys of its records
        qsizetype touchedBeforeWhole = -1; // how many touched ids whole's copy does not hold as they were
        // The revision each id had when setRevision() first changed it (none: it had none), or the whole
        // table as it was at begin(), once it was handed out to change in any way.
        QHash<QString, std::optional<qint64>> revisionsBefore;
        std::optional<QHash<QString, qint64>> allRevisionsBefore;
        QList<Unsealed> unsealed;
    };

    // The keys of the records of `id`, ascending; rebuilds the index first when it no longer matches the
    // records (changed through whole()).
    QList<OrderKey> keysOf(const RecordId& id) const;
    // The keys of the records of `id` among those the table holds under its hash; none when the table no
    // longer matches the records.
    std::optional<QList<OrderKey>> ownKeys(const RecordId& id) const;
    qsizetype placeOf(OrderKey key) const;
    void rebuildIndex() const;
    // The table of records without gaps, keyed by their places.
    static IdTable idTableOf(const ClipList& clips);
    void takeIdTable(IdTable ids) const;
    // Puts `keys` in the place of `before`, the keys the records of `id` had.
    void setKeys(const RecordId& id, const QList<OrderKey>& before, const QList<OrderKey>& keys);
    void touch(const RecordId& id, const QList<OrderKey>& keys);
    void removeRecords(const QList<OrderKey>& keys);
    // Takes the records out but leaves their slots empty (a gap), so that the records behind them move once
    // for all the records a change takes out: when the library is next read.
    void leaveGaps(const QList<OrderKey>& keys);
    void closeGaps() const;
    void insertRecord(OrderKey key, SharedClip record);
    // Tells the lists what this id showed before a change of it.
    void noteBefore(const QString& id, const QList<OrderKey>& keys);
    void noteReplaced(const QString& id, const SharedClip& before);
    void noteUnknown(const QString& id);
    void tellReplacedInPlace(const Clip& record);
    void tellChanged(const QString& id);
    void undo(const QList<Touched>& touched);
    void undoInCopy(const QList<Touched>& touched);
    // Keeps the whole revisions table as it was at begin() for the rollback, and tells the file that the
    // table changed as a whole.
    void keepAllRevisions();
    // Puts the bodies, one for each of `unsealed`, into the entries of `pending` that it names.
    static void fillBodies(QList<Mutation>& pending, const QList<Unsealed>& unsealed,
                           const QStringList& bodies);
    void undoRevisions(const Change& change);

    // Its records may hold gaps (empty slots, keys kept) between changes of records and the next read.
    mutable Snapshot m_snapshot;
    mutable qsizetype m_gaps = 0;
    mutable qsizetype m_firstGap = 0;
    AsyncMutex m_writeLock;
    qint64 m_checkpointVersion = 0;
    std::optional<Change> m_change;
    Replacements m_sincePublish;
    Observer m_observer;

    // The order key of each record of m_snapshot.clips, slot by slot, strictly growing; a record written
    // last takes the next key. Implicitly shared, so whole()'s copy costs nothing until the records move.
    mutable QList<OrderKey> m_order;
    mutable OrderKey m_nextKey = 0;
    // Id -> keys of its records.
    mutable RecordKeyTable m_ids;
    mutable bool m_indexStale = true;
};

} // namespace quorvel
