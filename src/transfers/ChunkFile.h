#pragma once

#include <QByteArray>
#include <QString>

namespace quorvel {

// Chunk arithmetic of transferred files: 4 MiB plain chunks, the last one shorter.
qint64 chunkCountFor(qint64 size);
qint64 chunkLengthAt(qint64 size, qint64 index);
// The base64 text of the SHA-256 digest of a plain chunk.
QString chunkHash(const QByteArray& chunk);
QString chunkHash(const char* chunk, qint64 size);
// The associated data of chunk `index` of transfer `id`: the id, ":" and the index in decimal.
QByteArray chunkAad(const QString& id, qint64 index);

// A file opened for the chunk passes of an upload or a download. Blocking: use it off the main thread, from
// one thread at a time. Failures throw AppError naming the file and the cause.
class ChunkFile {
public:
    // Opens an existing file for reading.
    static ChunkFile openForReading(const QString& path);
    // Creates a new file, readable by this user only (0600); refuses an existing file or a link.
    static ChunkFile createExclusive(const QString& path);

    ChunkFile(ChunkFile&& other) noexcept;
    ChunkFile& operator=(ChunkFile&& other) noexcept;
    ChunkFile(const ChunkFile&) = delete;
    ChunkFile& operator=(const ChunkFile&) = delete;
    ~ChunkFile();

    // Up to `count` bytes; fewer only at the end of the file.
    QByteArray read(qint64 count);
    // The same into `buffer`; returns how many bytes were read.
    qint64 readInto(char* buffer, qint64 count);
    void rewind();
    void write(const char* bytes, qint64 count);
    // Flushes what was written to storage.
    void sync();
    // Closes now, ignoring errors (closing again does nothing).
    void close() noexcept;

private:
    ChunkFile(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}
    [[noreturn]] void fail(const QString& action) const;

    int m_fd = -1;
    QString m_path;
};

} // namespace quorvel
