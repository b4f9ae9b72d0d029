#pragma once

#include <QByteArray>
#include <QString>

namespace quorvel {

// Files that only this user may read: the data folder, the sealed files in it, and temporary folders.
// Every failure throws AppError with a sentence that names the path and the cause.

// Makes `path` a folder that only this user can enter (mode 0700), creating it and any missing parents.
// An existing folder of ours is tightened to 0700; a symbolic link, something that is not a folder, or a
// folder that belongs to another user is refused.
void ensurePrivateFolder(const QString& path);

// Replaces the file at `path` as a whole with `bytes`, readable by this user only (mode 0600). The new
// content appears at once or not at all: on failure the old file stays as it was. The folder must exist.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

// A private folder for temporary files, `name` being one path component such as "Quorvel-transfers": under
// $XDG_RUNTIME_DIR when that is a private folder of ours, else under the user's cache folder; never in the
// shared /tmp. Created 0700 and checked like ensurePrivateFolder.
QString privateTemporaryFolder(const QString& name);

} // namespace quorvel
