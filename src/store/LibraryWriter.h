#pragma once

#include "records/Clip.h"
#include "records/Snapshot.h"
#include "runtime/AsyncMutex.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace quorvel {

// The one owner of the library's state in memory: the snapshot, the write lock that orders its changes,
// what the running change replaced (its rollback), the checkpoint versions, and what changed since the lists
// were last published.
//
// A record change costs what the change touches, not what the library holds: replace() puts the new record
// in the place of the old one (found through an index by id), and the rollback of a change keeps the
// records it replaced and the small fields around them, never a copy of the whole library. Records are
// shared, never copied: the published lists hold the writer's own record objects, and a rollback puts back
// the very records the change replaced. Main thread only.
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

    const Snapshot& snapshot() const { return m_snapshot; }
    // The library to change in any way (sync merges, unpairing). Inside a change, the
    // first call keeps a whole copy so that a rollback can still put everything back. Whoever changes
    // records through it says so with recordReplaced() or libraryReplaced().
    Snapshot& whole();
    // The fields around the records that a change may change without whole(): a rollback puts them back as
    // they were when the change began.
    QList<Mutation>& pending() { return m_snapshot.pending; }
    QList<Clip>& heldBack() { return m_snapshot.heldBack; }
    QHash<QString, qint64>& revisions() { return m_snapshot.revisions; }
    // Replaces the library (unpairing), outside any change.
    void reset(Snapshot snapshot);
    // Takes the library as the files hold it (start): the lists are worked out again, the observer is not
    // told, as nothing needs writing.
    void adopt(Snapshot snapshot);

    // Id -> place in the library's records; -2 for an id held by more than one record.
    using IdTable = QHash<QString, qsizetype>;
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
    };
    void setObserver(Observer observer) { m_observer = std::move(observer); }

    // Held by whoever changes the library until that change is on disk or put back, so that a rollback
    // never undoes another change.
    AsyncMutex& writeLock() { return m_writeLock; }
    // The version of the next checkpoint: later versions win over earlier ones that finish late.
    qint64 nextCheckpointVersion() { return ++m_checkpointVersion; }
    qint64 checkpointVersion() const { return m_checkpointVersion; }

    // The record of this id, or null.
    const Clip* find(const QString& id) const;
    // The record of this id itself, to share it (null when there is none).
    SharedClip findShared(const QString& id) const;
    // Its place in the library's order, or -1.
    qsizetype position(const QString& id) const;
    // Puts `record` in the place of the record of its id, or at the end when the library has none.
    void replace(const Clip& record);
    void replace(SharedClip record);

    // A change: begin() starts keeping what replace() and whole() change, commit() keeps the change,
    // rollback() puts back exactly what it replaced. Changes do not nest; the write lock orders them.
    void begin();
    void commit();
    void rollback();
    bool changing() const { return m_change.has_value(); }

    // What the next publish works out: taken, and started afresh.
    Replacements takeReplacements();
    void recordReplaced(const QString& id);
    void libraryReplaced();

private:
    struct Replaced {
        qsizetype position;
        QString id;
        SharedClip before; // null: appended by the change
    };
    struct Change {
        Snapshot rest; // every field but the records, as they were at begin()
        QList<Replaced> replaced;
        QSet<QString> seen;
        std::optional<Snapshot> whole;      // the library when whole() was first called
        qsizetype replacedBeforeWhole = -1; // how many replacements whole's copy does not hold
    };

    // Rebuilds the index when it no longer matches the records (changed through whole()).
    qsizetype indexOf(const QString& id) const;
    void rebuildIndex() const;
    void noteReplaced(const QString& id, const SharedClip& before);
    void tellReplacedInPlace(const Clip& record);
    void tellChanged(const QString& id);
    void undo(Snapshot& snapshot, const QList<Replaced>& replaced, qsizetype count);

    Snapshot m_snapshot;
    AsyncMutex m_writeLock;
    qint64 m_checkpointVersion = 0;
    std::optional<Change> m_change;
    Replacements m_sincePublish;
    Observer m_observer;

    static IdTable idTableOf(const ClipList& clips);

    // Of m_snapshot.clips.
    mutable IdTable m_index;
    mutable qsizetype m_indexedCount = -1;
};

} // namespace quorvel
