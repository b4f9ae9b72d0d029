#include "platform/PrivateFiles.h"

#include "runtime/AppError.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

[[noreturn]] void failFolder(const QString& path, const QString& reason)
{
    throw AppError::message(
        QStringLiteral("Cannot use the folder \"%1\": %2.").arg(QDir::toNativeSeparators(path), reason));
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Creates the last component of `path` (its parents with the usual modes), tolerating a folder that appeared
// meanwhile.
void createFolder(const QString& path)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        failFolder(path, QStringLiteral("its parent folder cannot be created"));
    }
    if (::mkdir(QFile::encodeName(path).constData(), kPrivateFolderMode) != 0 && errno != EEXIST) {
        failFolder(path, systemReason(errno));
    }
}

// True when `path` is a folder owned by this user that nobody else may enter or change.
bool isPrivateFolderOfOurs(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

} // namespace

void ensurePrivateFolder(const QString& path)
{
    if (path.isEmpty()) {
        throw AppError::message(QStringLiteral("Cannot use a folder without a name."));
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0) {
        if (errno != ENOENT) {
            failFolder(path, systemReason(errno));
        }
        createFolder(path);
    } else if (S_ISLNK(status.st_mode)) {
        failFolder(path, QStringLiteral("it is a symbolic link"));
    } else if (!S_ISDIR(status.st_mode)) {
        failFolder(path, QStringLiteral("it is not a folder"));
    }
    // Checked and tightened through one descriptor, so that a folder swapped for a link in between is never
    // followed.
    const FileDescriptor folder(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        const int error = errno;
        if (error == ELOOP) {
            failFolder(path, QStringLiteral("it is a symbolic link"));
        }
        if (error == ENOTDIR) {
            failFolder(path, QStringLiteral("it is not a folder"));
        }
        failFolder(path, systemReason(error));
    }
    if (::fstat(folder.get(), &status) != 0) {
        failFolder(path, systemReason(errno));
    }
    if (status.st_uid != ::geteuid()) {
        failFolder(path, QStringLiteral("it belongs to another user"));
    }
    if ((status.st_mode & 07777) != kPrivateFolderMode && ::fchmod(folder.get(), kPrivateFolderMode) != 0) {
        failFolder(path, systemReason(errno));
    }
}

void writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    const auto fail = [&path](const QString& reason) {
        return AppError::message(
            QStringLiteral("Cannot save \"%1\": %2.").arg(QDir::toNativeSeparators(path), reason));
    };
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw fail(file.errorString());
    }
    // The temporary file takes the old file's mode or the umask's; ours is for this user alone.
    if (::fchmod(file.handle(), kPrivateFileMode) != 0) {
        const QString reason = systemReason(errno);
        file.cancelWriting();
        throw fail(reason);
    }
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw fail(reason);
    }
    if (!file.commit()) {
        throw fail(file.errorString());
    }
}

QString privateTemporaryFolder(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String("..")) {
        throw AppError::message(
            QStringLiteral("Cannot use \"%1\" as the name of a temporary folder.").arg(name));
    }
    // The runtime folder is private by definition, but only one that really is ours may hold our files.
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || QDir::isRelativePath(base) || !isPrivateFolderOfOurs(base)) {
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    }
    if (base.isEmpty()) {
        throw AppError::message(QStringLiteral("Cannot find a private folder for temporary files."));
    }
    const QString path = QDir(base).filePath(name);
    ensurePrivateFolder(path);
    return path;
}

} // namespace quorvel
