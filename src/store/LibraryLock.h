#pragma once

#include <QString>

namespace quorvel {

// "vault.lock": the data folder held by one store at a time. The holder keeps an exclusive lock on the open
// file for as long as it lives, so a file left behind by a process that ended (a crash, a power loss, a
// host name changed since) is no one's and is taken over, whatever it holds; only a live holder keeps
// another store out. The file names its holder (process id, program, host name) for whoever looks, and is
// readable by this user only.
class LibraryLock {
public:
    // Throws the sentence that names why the folder could not be held: another copy holds it, the disk is
    // full, or the folder refuses the file.
    explicit LibraryLock(const QString& directory);
    ~LibraryLock();
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace quorvel
