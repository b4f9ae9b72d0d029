#include "store/LibraryLock.h"

#include "runtime/AppError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

const QString lockName = QStringLiteral("vault.lock");

[[noreturn]] void failLock(int error)
{
    if (error == ENOSPC || error == EDQUOT) {
        throw AppError::message(QStringLiteral("The disk that holds the library is full, so the library was "
                                               "not opened. Free some space and open Quorvel again."));
    }
    throw AppError::message(
        QStringLiteral(
            "The library folder could not be locked, so the library was not opened. Check that the "
            "data folder is writable. (%1)")
            .arg(QString::fromLocal8Bit(::strerror(error))));
}

// Opens the lock file without following a link and without waiting. An entry that cannot be ours (a link,
// a file we may not open, anything but a regular file of ours) is removed once and the file made anew:
// the folder is ours alone, so nothing of value is lost.
int openLockFile(const QByteArray& path)
{
    for (int attempt = 0;; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        const int error = errno;
        if (fd >= 0) {
            struct stat status {};
            if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid()) {
                return fd;
            }
            ::close(fd);
        } else if (error != EACCES && error != ELOOP && error != EPERM && error != ENXIO) {
            failLock(error);
        }
        if (attempt > 0 || ::unlink(path.constData()) != 0) {
            failLock(fd >= 0 ? EPERM : error);
        }
    }
}

} // namespace

LibraryLock::LibraryLock(const QString& directory)
{
    m_path = QDir(directory).filePath(lockName);
    const QByteArray path = QFile::encodeName(m_path);
    for (;;) {
        const int fd = openLockFile(path);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                throw AppError::message(QStringLiteral(
                    "Another copy of Quorvel is using this library. Quit it and open Quorvel again."));
            }
            failLock(error);
        }
        // Another start may have replaced the file between our open and our lock: hold the one that is named.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::lstat(path.constData(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
            m_fd = fd;
            break;
        }
        ::close(fd);
    }
    // The same lines a lock file of the platform's kind holds, so that an older copy reads who holds it.
    const QByteArray owner = QByteArray::number(qint64(::getpid())) + '\n' +
                             QCoreApplication::applicationName().toUtf8() + '\n' +
                             QSysInfo::machineHostName().toUtf8() + '\n';
    const bool written = ::fchmod(m_fd, 0600) == 0 && ::ftruncate(m_fd, 0) == 0 &&
                         ::pwrite(m_fd, owner.constData(), size_t(owner.size()), 0) == owner.size();
    if (!written) {
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        failLock(error);
    }
}

LibraryLock::~LibraryLock()
{
    if (m_fd >= 0) {
        // Removed while still held: a start that opened the file meanwhile finds it no longer named once it
        // gets the lock, and makes a new one.
        ::unlink(QFile::encodeName(m_path).constData());
        ::close(m_fd);
    }
}

} // namespace quorvel
