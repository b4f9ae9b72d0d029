#pragma once

#include "records/Clip.h"
#include "records/Mutation.h"
#include "records/Snapshot.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace quorvel {

// One change of the library as the journal beside "vault.enc" holds it: what a write replaced, not the
// whole library. Applying it puts each record last in the library (the write path's order), drops the
// removed records, and brings the outbox, revisions and sync state to the written state.
struct LibraryChange {
    QList<Clip> records;        // in library order, each placed last
    QStringList removedRecords; // ids no longer in the library
    QList<Mutation> queued;     // appended to the outbox
    QStringList unqueued;       // mutation ids gone from the outbox
    QHash<QString, qint64> revisions;
    QStringList removedRevisions;
    qint64 cursor = 0;
    std::optional<double> lastSynced;
    std::optional<QList<Clip>> heldBack; // present when it changed
};

// What the file holds of the library apart from its records: compared with the next state to tell what a
// change did to them. The containers are shared with the library they were taken from.
struct WrittenState {
    QList<Mutation> pending;
    QHash<QString, qint64> revisions;
    qint64 cursor = 0;
    std::optional<double> lastSynced;
    QList<Clip> heldBack;

    static WrittenState of(const Snapshot& snapshot);
};

// The change from `before` to `after`, given the ids of every record that changed in between; nothing when
// it cannot be told as a change (a record changed in its place, the outbox reordered, the sync time
// cleared), and then the whole library is written instead.
std::optional<LibraryChange> describeChange(const WrittenState& before, const Snapshot& after,
                                            const QSet<QString>& changedIds);

// The journal file: a header naming the checkpoint it continues and the number of its next entry, then the
// entries, each a 4-byte big-endian length and a box sealed under the disk key. Everything is bound to the
// key: a journal that does not open with it was not written for this library.
namespace LibraryJournal {

// The disk key as the cipher takes it; throws AppError "Invalid key".
QByteArray keyBytes(const QString& diskKey);

QByteArray header(const QString& checkpoint, qint64 nextEntry, const QByteArray& key);
QByteArray entry(const LibraryChange& change, qint64 number, const QByteArray& key);

struct Contents {
    QString checkpoint;   // the checkpoint's mark (see checkpointMark), empty for no checkpoint
    qint64 nextEntry = 1; // the number the next entry takes
    QList<LibraryChange> changes;
    qint64 goodBytes = 0;     // where the last whole entry ends
    qint64 entriesStart = 0;  // where the first entry begins
    bool damagedTail = false; // bytes after goodBytes that are no whole entry of this journal
};

// Reads a journal. Throws AppError when its header does not open with `key` (another library's journal);
// a torn or damaged entry ends the reading there, with `damagedTail` set.
Contents read(const QByteArray& bytes, const QByteArray& key);

// The mark of a checkpoint: its random nonce, the first characters of the sealed file. A new checkpoint
// has a new one, so a journal names the one checkpoint it continues.
QString checkpointMark(QByteArrayView sealedFile);

// Puts the changes into `snapshot` in one pass over its records.
void replay(Snapshot& snapshot, const QList<LibraryChange>& changes);

} // namespace LibraryJournal

} // namespace quorvel
