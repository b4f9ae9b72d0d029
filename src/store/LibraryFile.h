#pragma once

#include "records/Clip.h"
#include "records/Mutation.h"
#include "records/Snapshot.h"
#include "store/CheckpointWriter.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

class QLockFile;

namespace quorvel {

// The sealed library file "vault.enc" of one data folder: the folder held for this store alone, the file
// opened in one pass (strict base64 and AES-GCM together, records parsed in parallel), and checkpoints that
// encode only the records that changed since the last one and seal them straight into the file, so that
// a checkpoint holds no second copy of the library. The bytes are those of the whole-library writer: the
// JSON of the Snapshot sealed under the disk key with "local".
//
// Opening happens once, on the thread that makes the object; write() may be called from any thread.
class LibraryFile {
public:
    // Takes the data folder (which must exist) for this process alone and removes what an interrupted
    // write left behind. Throws the sentence of a folder that another store holds.
    LibraryFile(const QString& directory, QString diskKey);
    ~LibraryFile();
    LibraryFile(const LibraryFile&) = delete;
    LibraryFile& operator=(const LibraryFile&) = delete;

    // The library the file holds, or nothing when there is no file yet. Throws when the entry is not a
    // regular file, cannot be read, or does not open and decode.
    std::optional<Snapshot> read();

    // Writes `snapshot` when `version` is newer than the last checkpoint written (see CheckpointWriter);
    // throws and leaves the previous file when the write fails.
    void write(qint64 version, const Snapshot& snapshot);

    const QString& path() const { return m_path; }
    const QString& diskKey() const { return m_diskKey; }
    // For a start that takes the folder before it has read the key from the secret store.
    void setDiskKey(QString diskKey) { m_diskKey = std::move(diskKey); }
    qint64 latestVersion() const { return m_writer.latestVersion(); }

    // The JSON of `snapshot` as write() assembles it (for tests and the benchmark).
    QByteArray encode(const Snapshot& snapshot);

private:
    // The JSON written for one exact value, kept until a checkpoint no longer writes it.
    template <typename Value> struct Cached {
        Value value;
        QByteArray json;
    };
    template <typename Write> void assemble(const Snapshot& snapshot, Write&& write);

    QString m_path;
    QString m_diskKey;
    std::unique_ptr<QLockFile> m_lock;
    CheckpointWriter m_writer;
    std::mutex m_cacheLock;                     // one checkpoint encodes at a time; the cache is theirs
    QHash<QString, Cached<Clip>> m_records;     // by record id
    QHash<QString, Cached<Mutation>> m_changes; // by mutation id
};

} // namespace quorvel
