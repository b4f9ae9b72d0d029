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
#include <functional>
#include <optional>
#include <utility>

namespace quorvel {

// One change of the library as the journal beside "vault.enc" holds it: what a write replaced, not the
// whole library. Applying it drops the removed records, puts each replaced record in the place of the
// record of its id (the write path's rule: last when the library has none of that id or several), puts
// each moved record last, and brings the outbox, revisions and sync state to the written state.
struct LibraryChange {
    QList<Clip> replaced;       // each in its place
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
    QHash<QString, qint64> revisions; // empty when the changes of revisions are told one by one
    qint64 cursor = 0;
    std::optional<double> lastSynced;
    QList<Clip> heldBack;

    // Without `withRevisions`, the table is not kept: a copy that shares it would make the library's next
    // change of a revision copy the whole table.
    static WrittenState of(const Snapshot& snapshot, bool withRevisions = true);
};

// The records that changed between two writes, as the one who changed them told it: replaced in their
// place (with the record now there), or moved last, added or removed (found at the end of the library, or
// gone). A record moved last and then replaced in place stays moved: it is found at the end.
// The ids whose relay revision changed, when those are told one by one; without them, the revisions are
// found by comparing the tables.
struct ChangedRecords {
    QHash<QString, Clip> inPlace;
    QSet<QString> elsewhere;
    std::optional<QSet<QString>> revisions;

    void replacedInPlace(const Clip& record);
    void changedElsewhere(const QString& id);
    // Adds what changed after these.
    void followedBy(const ChangedRecords& later);
    bool isEmpty() const
    {
        return inPlace.isEmpty() && elsewhere.isEmpty() && (!revisions || revisions->isEmpty());
    }
};

// The change from `before` to `after`, given every record that changed in between (and every revision,
// when `changed` names them: each named one goes in with its value in `after`, or as removed); nothing when
// it cannot be told as a change (a record said to be moved found elsewhere than the end, the outbox
// reordered, the sync time cleared), and then the whole library is written instead.
std::optional<LibraryChange> describeChange(const WrittenState& before, const Snapshot& after,
                                            const ChangedRecords& changed);

// The JSON of records encoded already for another use (the relay copies of a change, sealed by the same
// job), by id, with the record each was made from: an entry that writes that very record takes its JSON
// instead of encoding it again.
using EncodedJson = QHash<QString, std::pair<Clip, QByteArray>>;

// The journal file: a header naming the checkpoint it continues and the number of its next entry, then the
// entries, each a 4-byte big-endian length and a box sealed under the disk key. Everything is bound to the
// key: a journal that does not open with it was not written for this library.
namespace LibraryJournal {

// The disk key as the cipher takes it; throws AppError "Invalid key".
QByteArray keyBytes(const QString& diskKey);

QByteArray header(const QString& checkpoint, qint64 nextEntry, const QByteArray& key);
// An entry as the journal takes it: its 4-byte length, then its box, apart, so that a large box is not
// copied once more behind its length.
struct Entry {
    QByteArray length;
    QByteArray box;
    qsizetype size() const { return length.size() + box.size(); }
};
Entry entry(const LibraryChange& change, qint64 number, const QByteArray& key,
            const EncodedJson& encoded = {});

// How a journal's reading ended.
enum class Ending {
    Whole,      // every entry read
    Torn,       // a last entry cut short by a crash: a frame running past the end that is not an entry under
                // another length, with no other frame after it
    ZeroTail,   // zeros after the last entry: a file that grew before its content reached the disk
    Damaged,    // an entry that does not open or read, under its length or the one its frame must have, where
                // no append can have been cut short: nothing after it is read
    TornHeader, // the file ends inside its header, or holds zero bytes alone: a creation cut short
    DamagedHeader, // a header that does not open while entries after it do
    ForeignKey,    // neither the header nor any entry opens with the key: another library's journal
};

struct Contents {
    QString checkpoint;    // the checkpoint's mark (see checkpointMark), empty for no checkpoint
    qint64 firstEntry = 1; // the number of the first entry, as the header gives it
    qint64 nextEntry = 1;  // the number the next entry takes
    QList<LibraryChange> changes;
    qint64 goodBytes = 0;    // where the last whole entry ends (0 without a readable header)
    qint64 entriesStart = 0; // where the first entry begins
    Ending ending = Ending::Whole;
    // Damaged, DamagedHeader: the entries from the damage to the end (see countEntriesFrom); -1 when they
    // cannot be told apart.
    qint64 unreadEntries = 0;
    // The frames whose box opened under another length than the one they carry (a damaged length), the
    // header's at 0 included: where each begins, and the length of its box. They were read, and the file
    // is damaged all the same; mending those lengths makes its first goodBytes a whole journal again.
    QList<std::pair<qint64, quint32>> repairedLengths;
};

// Where a journal's bytes come from: the file's size, and its bytes from `at`, `count` of them (fewer only
// at its end). The reading throws what readAt throws.
struct Source {
    qint64 size = 0;
    std::function<QByteArray(qint64 at, qint64 count)> readAt;
};

// Reads a journal entry by entry, holding one entry at a time. An entry whose length alone was damaged is
// read under the length its frame must have (up to the next authentic frame, or to the end), and the
// reading goes on. Only a last entry cut short counts as torn; an entry that fails anywhere else ends the
// reading as damage, and what follows it is only counted.
Contents read(const Source& source, const QByteArray& key);

// The mark of a checkpoint: its random nonce, the first characters of the sealed file. A new checkpoint
// has a new one, so a journal names the one checkpoint it continues.
QString checkpointMark(QByteArrayView sealedFile);

// Puts the changes into `snapshot` in one pass over its records.
void replay(Snapshot& snapshot, const QList<LibraryChange>& changes);

} // namespace LibraryJournal

} // namespace quorvel
