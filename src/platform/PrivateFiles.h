#pragma once

#include "platform/FileReplacedButNotFlushed.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace quorvel {

// Files that only this user may read: the data folder, the sealed files in it, and temporary folders.
// Every failure throws AppError with a sentence that names the path and the cause.

// Makes `path` a folder that only this user can enter (mode 0700), creating it and any missing parents.
// An existing folder of ours is tightened to 0700; a symbolic link, something that is not a folder, or a
// folder that belongs to another user is refused.
void ensurePrivateFolder(const QString& path);

// Replaces the file at `path` as a whole with `bytes`, readable by this user only (mode 0600). The new
// content appears at once or not at all: on failure the old file stays as it was, unless the failure is
// FileReplacedButNotFlushed. The folder must exist.
// A symbolic link at `path` is replaced, never followed. Once this returns, the new content and the
// folder entry that names it are on disk, so a power loss cannot bring the old file back.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

// The same for content made in pieces: `produce` hands each piece, in order, to the sink it is given, so
// that a large file never needs to be held whole in memory. A failure thrown by `produce` leaves the old
// file as it was and is passed on.
using FileSink = std::function<void(QByteArrayView)>;
void writeFileAtomically(const QString& path, const std::function<void(const FileSink&)>& produce);

// Renames `from` to `to` in one folder and flushes the folder, so that the new name survives a power loss.
// Throws AppError when the rename fails (nothing changed), FileReplacedButNotFlushed when the flush does.
void renameDurably(const QString& from, const QString& to);

// Flushes the folder that holds `path`, so that the names its files took survive a power loss. Throws
// FileReplacedButNotFlushed (naming `path`) when it cannot.
void flushFolderOf(const QString& path);

// Owns an open file descriptor and closes it when it goes out of scope; -1 holds none.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Writes all of `bytes` to `fd`, retrying short writes and interruptions; false with errno set on failure.
bool writeAll(int fd, QByteArrayView bytes);

// Removes the temporary files that writeFileAtomically left next to `path` when a write was interrupted
// (the process ended between writing and renaming). Returns how many were removed.
int removeInterruptedWrites(const QString& path);

// The whole content of the regular file at `path`, opened without following a symbolic link and without
// waiting on a pipe or device; nothing when there is no entry of that name at all. Throws AppError when the
// entry is anything but a regular file, when it holds more than `maxBytes`, or when it cannot be read.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes);

// The regular file at `path` opened for reading, with the checks of readRegularFile; nothing when there is
// no entry of that name.
std::optional<FileDescriptor> openRegularFile(const QString& path, qint64 maxBytes);

// `count` bytes of the file open at `fd` from `at`; fewer only where the file ends. Throws AppError naming
// `path` when it cannot be read.
QByteArray readFileAt(int fd, const QString& path, qint64 at, qint64 count);

// Reads at most `maxBytes` of the regular file open at `fd` from its start, or throws AppError (naming
// `path`) when the file is larger or cannot be read.
QByteArray readBoundedFile(int fd, const QString& path, qint64 maxBytes);

// The program's data folder, ~/.local/share/Quorvel (below $XDG_DATA_HOME when set), computed afresh on
// each call; creating it is the writer's job. Throws AppError when no data location can be formed. Only
// the composition root asks for it: everything else is handed the folder (Services::dataFolder).
QString defaultDataFolder();

// A private folder for temporary files, `name` being one path component such as "Quorvel-transfers": under
// $XDG_RUNTIME_DIR when that is a private folder of ours, else under the user's cache folder; never in the
// shared /tmp. Created 0700 and checked like ensurePrivateFolder.
QString privateTemporaryFolder(const QString& name);

} // namespace quorvel
