#pragma once

#include "records/Clip.h"
#include "records/Mutation.h"
#include "records/SealedStream.h"
#include "records/Snapshot.h"
#include "store/CheckpointWriter.h"
#include "store/LibraryJournal.h"
#include "store/LibraryLock.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvel {

class FileDescriptor;
class FileReplacedButNotFlushed;

// The sealed library of one data folder: the checkpoint "vault.enc" and the journal "vault.journal" beside
// it. The folder is held for this store alone. The checkpoint is the JSON of the whole Snapshot sealed
// under the disk key with "local", opened on several threads (strict base64 decoded in pieces, AES-GCM in
// place, records parsed in parallel). A write appends the change alone to the journal, sealed and flushed to
// the disk before it returns; when the journal passes half the checkpoint's size, a background fold writes a
// new checkpoint and starts the journal afresh. Opening reads the checkpoint and replays the journal; a
// change cut short by a crash is left out with a notice, and a journal damaged anywhere else is set aside
// whole. No copy of the records' JSON is kept between writes.
//
// Opening happens once, on the thread that makes the object; the other calls may come from any thread.
class LibraryFile {
public:
    // Takes the data folder (which must exist) for this process alone and removes what an interrupted
    // write left behind. Throws the sentence of a folder that cannot be held.
    LibraryFile(const QString& directory, QString diskKey);
    ~LibraryFile();
    LibraryFile(const LibraryFile&) = delete;
    LibraryFile& operator=(const LibraryFile&) = delete;

    // Whether the folder holds any file of a library (the checkpoint or a journal), readable or not.
    bool holdsFiles() const;

    // The checkpoint's bytes read and their base64 decoded ahead of read(), on any thread and before the
    // disk key is known (while the secret store is asked for it). A failure to read or decode them is kept
    // for read() to throw in its turn.
    struct ReadAhead {
        std::optional<QByteArray> checkpoint;
        DecodedSealedText decoded; // the checkpoint's base64, decoded
        std::exception_ptr failure;
    };
    ReadAhead readAhead() const;

    // The library the files hold, or nothing when there is none yet. Throws when an entry is not a regular
    // file, is larger than any library, cannot be read, does not open and decode, or when a journal without
    // a checkpoint opens nowhere with the key; nothing is changed then. A damaged journal (one that opens
    // nowhere beside a checkpoint that opens included) is kept unchanged under a name of its own and the
    // library opens with what precedes the damage. Takes the checkpoint from `ahead` when given.
    std::optional<Snapshot> read(std::optional<ReadAhead> ahead = std::nullopt);
    // The sentence to show after read() when the journal ended in a change that was not written whole, or
    // was damaged and set aside.
    const std::optional<QString>& notice() const { return m_notice; }
    // Whether a file of the library took its name in the folder and the folder could not be flushed to the
    // disk since: the latest changes are in the files, and a power loss may still undo them. Until a flush
    // succeeds, each change is written whole.
    bool folderUnflushed() const { return m_folderUnflushed; }
    // Whether the next write must be a whole one: a failed write left bytes in the journal that could not be
    // taken back, or the journal that continues the checkpoint is not in place yet.
    bool needsWholeWrite() const { return m_forceWhole; }
    // Whether the journal still holds the bytes of a refused change: its append failed, and neither the
    // cut nor a copy of the journal without them could take them back. A start would read that change,
    // until a whole write (the next write) has replaced both files.
    bool holdsRefusedChange() const { return m_refusedChangeKept; }

    // What changed since the last write, told by the one who changes the library: a record replaced in
    // its place, a record moved last, added or removed, or the library replaced as a whole. bindChanges
    // gives what was told so far to the write of `version`; a write with nothing bound writes the whole
    // library.
    void noteRecordReplacedInPlace(const Clip& record);
    void noteRecordChanged(const QString& id);
    void noteLibraryReplaced();
    void bindChanges(qint64 version);
    // From now on (called before read()), every change of a relay revision is told, by id or as a change
    // of the whole table (which writes the whole library): the file then keeps no copy of the table to
    // compare the next one with, which would make the library's next change of a revision copy all of it.
    // Without it, the tables are compared.
    void tellRevisionsOneByOne();
    void noteRevisionChanged(const QString& id);

    // Writes `snapshot` when `version` is newer than the last write (see CheckpointWriter): the changes
    // bound to it as one journal entry, or the whole library when they cannot be told as one. Throws and
    // leaves what was written before when the write fails.
    // `encoded` holds JSON of records made already (see EncodedJson), which a journal entry takes.
    void write(qint64 version, const Snapshot& snapshot, const EncodedJson& encoded = {});
    // Folds the journal into a new checkpoint of `snapshot` now (at quit), when it holds any change.
    void fold(qint64 version, const Snapshot& snapshot);
    // Waits for a background fold to end.
    void finishFolding();

    const QString& path() const { return m_path; }
    // Where the checkpoint of the library in `directory` lies ("vault.enc").
    static QString checkpointPath(const QString& directory);
    const QString& diskKey() const { return m_diskKey; }
    // For a start that takes the folder before it has read the key from the secret store.
    void setDiskKey(QString diskKey) { m_diskKey = std::move(diskKey); }
    qint64 latestVersion() const { return m_writer.latestVersion(); }
    // Bytes written to the checkpoint and the journal since the object was made.
    qint64 bytesWritten() const { return m_bytesWritten; }

    // When the journals of the process are folded: once one passes `floorBytes` and the checkpoint's size
    // divided by `checkpointDivisor` (0: the floor alone). Tests that want frequent folds lower both.
    static void setFoldThreshold(qint64 floorBytes, int checkpointDivisor);

    // The JSON of `snapshot` as a checkpoint assembles it (for tests and the benchmark).
    QByteArray encode(const Snapshot& snapshot);

private:
    // Where a background fold started: the journal's end when its library was written, and which journal.
    struct FoldStart {
        qint64 journalBytes = 0;
        qint64 nextEntry = 1; // the number of the first change after it
        quint64 generation = 0;
    };
    template <typename Write> void assemble(const Snapshot& snapshot, Write&& write);
    Snapshot parseCheckpoint(const QByteArray& json);
    // The journal that continues the checkpoint, read and opened; it only reads, so that it can run while
    // the checkpoint is parsed.
    struct FoundJournal {
        std::optional<LibraryJournal::Contents> contents;
        bool fromNext = false;   // found under the name a stopped fold left it: renamed before use
        bool removeNext = false; // a next journal of an older checkpoint: removed
        // A journal whose header is damaged, with the entries after it: set aside.
        std::optional<qint64> damagedHeader;
        std::optional<qint64> nextDamagedHeader;
        // "vault.journal" opens with the key nowhere: another library's, or damaged throughout. Without a
        // checkpoint the library is refused; a checkpoint that opens proves the key, and it is set aside.
        bool foreignKey = false;
    };
    FoundJournal findJournal(const QString& checkpointMark) const;
    void replayJournal(Snapshot& snapshot, FoundJournal journal, bool& found);
    void keepDamagedJournal(LibraryJournal::Contents& contents);
    std::optional<ChangedRecords> boundUpTo(qint64 version);
    // Nothing changed yet (under m_notesLock).
    ChangedRecords freshNotes() const;
    // Whether the next change can go to the journal: what an earlier failure left is settled first (a
    // journal waiting under its other name is put in place, an unflushed folder flushed).
    bool journalTakesChanges();
    // Appends the change to the journal; false when the journal cannot take it and a whole write must.
    bool append(const LibraryChange& change, const EncodedJson& encoded);
    // Starts the journal with its header when there is none yet; false when the folder could not be flushed
    // after it (a whole write must then take the change).
    bool startJournal();
    FileDescriptor openJournalForAppending();
    // Takes a failed append's bytes off the journal, so that the refused change never comes back.
    void takeBackAppend(int journal);
    void writeWhole(const Snapshot& snapshot, std::optional<FoldStart> fold);
    void placeNextJournal(qint64 journalBytes, qint64 entriesStart);
    // A file took its name and the folder was (or was not) flushed after it; said once in the log when it
    // starts failing and when it works again.
    void noteFolderFlushed();
    void noteFolderUnflushed(const FileReplacedButNotFlushed& failure);
    void startFold(const Snapshot& snapshot);

    QString m_path;
    QString m_journalPath;
    QString m_nextJournalPath;
    QString m_diskKey;
    std::unique_ptr<LibraryLock> m_lock;
    CheckpointWriter m_writer;
    std::optional<QString> m_notice;
    std::atomic<qint64> m_bytesWritten = 0;

    std::mutex m_notesLock;                                  // the changes told and not yet written
    std::optional<ChangedRecords> m_noted{std::in_place};    // nothing: the whole library
    std::map<qint64, std::optional<ChangedRecords>> m_bound; // by write version
    std::atomic<bool> m_revisionsTold = false;
    WrittenState m_written; // under the writer's lock

    std::mutex m_filesLock;    // the journal and checkpoint as they are on disk, below
    qint64 m_journalBytes = 0; // 0: no usable journal; the next append makes one
    qint64 m_entriesStart = 0; // where the journal's first change begins (after its header)
    qint64 m_nextEntry = 1;
    qint64 m_checkpointBytes = 0;
    QString m_checkpointMark;
    quint64 m_generation = 0; // grows whenever a new checkpoint starts a new journal
    // The journal that continues the checkpoint waits as "vault.journal.next": renaming it failed. Then
    // "vault.journal" is the name no start needs, and the journal's size once it is in place:
    bool m_journalWaitsAsNext = false;
    qint64 m_waitingJournalBytes = 0;
    qint64 m_waitingEntriesStart = 0;
    std::atomic<bool> m_folderUnflushed = false;
    qint64 m_foldAgainAt = 0; // after a failed fold: the journal size to try again at
    std::atomic<bool> m_folding = false;
    // The journal cannot take the next change (a failed write could not be taken back, the journal could
    // not be opened, or the journal that continues the checkpoint waits under its other name): the next
    // write is a whole one, which starts a journal afresh.
    std::atomic<bool> m_forceWhole = false;
    std::atomic<bool> m_refusedChangeKept = false; // see holdsRefusedChange()
    bool m_opened = false;                         // read() ran: the checkpoint's mark is known

    std::mutex m_folderLock; // the background fold's thread; the fold itself never takes it
    std::thread m_folder;
};

} // namespace quorvel
