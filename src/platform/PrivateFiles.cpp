/*
 * Keeps folders private to the user, replaces files whole, and reads files within a size limit. A
 * write goes to a temporary file beside the target, is flushed, is renamed over the target, and
 * then the folder is flushed as well. Reads open the file first and check its type and size on the
 * descriptor, so the checks hold for the very file that is read. Failures are thrown with a text
 * that names the path and the reason, except that writeAll returns false and leaves the cause in
 * errno for its caller.
 */
#include "platform/PrivateFiles.h"

#include "platform/FileOperations.h"
#include "runtime/AppError.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

// A negative descriptor means nothing is owned, which is also the state a moved-from object is
// left in.
FileDescriptor::~FileDescriptor()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

[[noreturn]] void failFolder(const QString& path, const QString& reason)
{
    throw AppError::message(
        QStringLiteral("Cannot use the folder \"%1\": %2.").arg(QDir::toNativeSeparators(path), reason));
}

// Takes the error as an argument, so callers can save errno before another call overwrites it.
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Creates the last component of `path` (its parents with the usual modes), tolerating a folder that appeared
// meanwhile.
void createFolder(const QString& path)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        failFolder(path, QStringLiteral("its parent folder cannot be created"));
    }
    // EEXIST says only that something has the name, perhaps a link or a file; ensurePrivateFolder
    // opens and checks it afterwards.
    if (::mkdir(QFile::encodeName(path).constData(), kPrivateFolderMode) != 0 && errno != EEXIST) {
        failFolder(path, systemReason(errno));
    }
}

// True when `path` is a folder owned by this user that nobody else may enter or change.
bool isPrivateFolderOfOurs(const QString& path)
{
    struct stat status {};
    // lstat does not follow a link, so a link to a private folder is refused. Mode 0700 passes;
    // 0750 leaves 050 under the mask and fails.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

} // namespace

// Returns only when `path` is a real folder of this user with mode 0700, creating it if needed.
// Links are refused for the last component only; links among its parents are followed.
void ensurePrivateFolder(const QString& path)
{
    if (path.isEmpty()) {
        throw AppError::message(QStringLiteral("Cannot use a folder without a name."));
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    // This first look decides whether to create the folder and gives precise messages; the open
    // below is what enforces the result, since the entry can change in between.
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
        // Saved at once, because building the message strings may change errno.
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
    // Checked before the mode, so that even a privileged process does not change the permissions
    // of somebody else's folder.
    if (status.st_uid != ::geteuid()) {
        failFolder(path, QStringLiteral("it belongs to another user"));
    }
    // The mask 07777 takes in the set-id and sticky bits, so 0755, 0500 and 01700 are all reset to
    // 0700.
    if ((status.st_mode & 07777) != kPrivateFolderMode && ::fchmod(folder.get(), kPrivateFolderMode) != 0) {
        failFolder(path, systemReason(errno));
    }
}

namespace {

[[noreturn]] void failSave(const QString& path, const QString& reason)
{
    throw AppError::message(
        QStringLiteral("Cannot save \"%1\": %2.").arg(QDir::toNativeSeparators(path), reason));
}

[[noreturn]] void failRead(const QString& path, const QString& reason)
{
    throw AppError::message(
        QStringLiteral("Cannot read \"%1\": %2.").arg(QDir::toNativeSeparators(path), reason));
}

// Shared by the writer and by removeInterruptedWrites, which must agree on it: "library.json"
// gives ".library.json.tmp-". The leading dot hides the file from ordinary listings.
QString temporaryPrefix(const QString& path)
{
    return QStringLiteral(".%1.tmp-").arg(QFileInfo(path).fileName());
}

// Flushes the folder that names `path` after `path` took its new content.
void syncFolder(const QString& folder, const QString& path)
{
    const FileDescriptor directory(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0 || FileOperations::fsync(directory.get()) != 0) {
        const QString reason = systemReason(errno);
        // A type of its own, because `path` already has its new content here: a caller must not
        // take this failure to mean that the old file is still in place.
        throw FileReplacedButNotFlushed(
            QStringLiteral("Cannot save \"%1\": %2.").arg(QDir::toNativeSeparators(path), reason),
            QDir::toNativeSeparators(folder), reason);
    }
}

} // namespace

// Writes from the descriptor's current offset until every byte is out. On false, some bytes may
// already be written and errno holds the cause, so read it before making another call.
bool writeAll(int fd, QByteArrayView bytes)
{
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        // One call is asked for at most 1 GiB, and it may write less than asked; the loop goes on
        // from where it stopped. 3 GiB therefore takes at least three calls.
        const ssize_t written = FileOperations::write(fd, data, size_t(std::min<qint64>(left, 1 << 30)));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

void writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    writeFileAtomically(path, [&bytes](const FileSink& sink) { sink(bytes); });
}

// `produce` may call the sink many times, and the pieces are appended in order. If it throws, the
// temporary file is removed, the exception passes on unchanged and `path` is untouched.
void writeFileAtomically(const QString& path, const std::function<void(const FileSink&)>& produce)
{
    const QString folder = QFileInfo(path).absolutePath();
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    // mkostemp replaces the six X's in place, so from then on `pattern` is the file's real name.
    QByteArray pattern = QFile::encodeName(QDir(folder).filePath(temporaryPrefix(path) + "XXXXXX"));
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        failSave(path, systemReason(errno));
    }
    const FileDescriptor temporary(fd);
    // Never returns: failSave throws. The error is passed by value, so the unlink cannot disturb
    // it.
    const auto abandon = [&](int error) {
        ::unlink(pattern.constData());
        failSave(path, systemReason(error));
    };
    // Ours alone whatever the umask; flushed before the rename so that the name never points at a file
    // whose content is still on its way to the disk.
    if (::fchmod(fd, kPrivateFileMode) != 0) {
        abandon(errno);
    }
    try {
        produce([&](QByteArrayView piece) {
            if (!writeAll(fd, piece)) {
                // This throws out of the sink and through `produce`, so `produce` must let
                // exceptions from the sink pass.
                abandon(errno);
            }
        });
    } catch (...) {
        ::unlink(pattern.constData());
        throw;
    }
    if (FileOperations::fsync(fd) != 0) {
        abandon(errno);
    }
    // Replaces an existing file in one step, and a link at `path` is itself replaced rather than
    // followed. The new file has mode 0600, whatever the old one had.
    if (FileOperations::rename(pattern.constData(), QFile::encodeName(path).constData()) != 0) {
        abandon(errno);
    }
    syncFolder(folder, path);
}

// Flushes only the folder of `to`, and does not flush the content of `from`: the caller must have
// done that already. If the rename fails, `from` stays where it was.
void renameDurably(const QString& from, const QString& to)
{
    if (FileOperations::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        failSave(to, systemReason(errno));
    }
    syncFolder(QFileInfo(to).absolutePath(), to);
}

// Makes a change of names already done in the folder durable; `path` serves to find the folder and
// to word the error.
void flushFolderOf(const QString& path)
{
    syncFolder(QFileInfo(path).absolutePath(), path);
}

// Deletes what a writeFileAtomically that never reached its rename left behind, and returns how
// many files went. A write in progress has the same kind of name, so call this only while nothing
// is writing `path`.
int removeInterruptedWrites(const QString& path)
{
    const QDir folder = QFileInfo(path).absoluteDir();
    const QString prefix = temporaryPrefix(path);
    int removed = 0;
    for (const QString& name :
         folder.entryList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden | QDir::System)) {
        struct stat status {};
        const QByteArray native = QFile::encodeName(folder.filePath(name));
        // The six question marks above match mkostemp's six characters. Links are skipped, and a
        // file that cannot be removed is just not counted.
        if (::lstat(native.constData(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::unlink(native.constData()) == 0) {
            ++removed;
        }
    }
    return removed;
}

// Returns nullopt only when nothing exists at `path`; other failures throw, so a caller can treat
// a missing file as a fresh start without hiding an unreadable one.
std::optional<FileDescriptor> openRegularFile(const QString& path, qint64 maxBytes)
{
    // Not following a link and not waiting on a pipe: a link or a special file put in the library's place
    // must neither redirect nor stall the reading.
    FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen()) {
        const int error = errno;
        if (error == ENOENT) {
            return std::nullopt; // with O_NOFOLLOW even a dangling link is an entry (ELOOP), not nothing
        }
        if (error == ELOOP) {
            failRead(path, QStringLiteral("it is a symbolic link"));
        }
        failRead(path, systemReason(error));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        failRead(path, systemReason(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        failRead(path, QStringLiteral("it is not a regular file"));
    }
    // A file of exactly `maxBytes` is accepted. The size is that of this moment, so a reader must
    // still expect the file to grow.
    if (status.st_size > maxBytes) {
        failRead(path, QStringLiteral("it is larger than any valid file of its kind"));
    }
    return file;
}

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes)
{
    const std::optional<FileDescriptor> file = openRegularFile(path, maxBytes);
    if (!file) {
        return std::nullopt;
    }
    return readBoundedFile(file->get(), path, maxBytes);
}

namespace {

// Reads what there is of `count` bytes at `at` into `into`, retrying interruptions; 0 at the end.
qint64 readSome(int fd, const QString& path, char* into, qint64 count, qint64 at)
{
    for (;;) {
        // pread takes the position as an argument and leaves the descriptor's own offset alone.
        const ssize_t read = ::pread(fd, into, size_t(count), at);
        if (read >= 0) {
            return read;
        }
        if (errno != EINTR) {
            failRead(path, systemReason(errno));
        }
    }
}

} // namespace

// Returns fewer than `count` bytes when the file ends first: 10 bytes asked at 95 of a 100-byte
// file give 5.
QByteArray readFileAt(int fd, const QString& path, qint64 at, qint64 count)
{
    QByteArray bytes(qsizetype(count), Qt::Uninitialized);
    qint64 done = 0;
    // The -1 only lets the loop start; it is overwritten before it is added to `done`.
    for (qint64 read = -1; done < count && read != 0; done += read) {
        read = readSome(fd, path, bytes.data() + done, count - done, at + done);
    }
    bytes.truncate(qsizetype(done));
    return bytes;
}

// Reads from the start of the file whatever the descriptor's offset, and leaves the descriptor
// open for its owner. The type and size are checked here too, as the descriptor need not come from
// openRegularFile.
QByteArray readBoundedFile(int fd, const QString& path, qint64 maxBytes)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        failRead(path, systemReason(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        failRead(path, QStringLiteral("it is not a regular file"));
    }
    if (status.st_size > maxBytes) {
        failRead(path, QStringLiteral("it is larger than any valid file of its kind"));
    }
    // The buffer may grow up to one byte past the limit, so that a file that grew meanwhile is noticed.
    QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        if (total > maxBytes) {
            failRead(path, QStringLiteral("it is larger than any valid file of its kind"));
        }
        if (total == bytes.size()) {
            // With a limit of 100 and a file of 100 bytes, the buffer grows to 101: a read of 0
            // ends the loop, while one more byte makes `total` 101 and fails above. The growth
            // also keeps the requested count above zero, so 0 can only mean the end.
            bytes.resize(qsizetype(std::min<qint64>(maxBytes + 1, total + 64 * 1024)));
        }
        const qint64 count = readSome(fd, path, bytes.data() + total, bytes.size() - total, total);
        if (count == 0) {
            break;
        }
        total += count;
    }
    bytes.truncate(qsizetype(total));
    return bytes;
}

// Only names the folder; it is not created here. A relative base is refused because it would move
// with the current directory.
QString defaultDataFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        throw AppError::message(
            QStringLiteral("Cannot find the folder for Quorvel's data. Check that your home folder is set."));
    }
    return QDir(base).filePath(QStringLiteral("Quorvel"));
}

QString privateTemporaryFolder(const QString& name)
{
    // The name must be a single component: a slash or ".." would let ensurePrivateFolder create or
    // tighten a folder elsewhere, and "." would mean the base itself.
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
    // Needed for both bases, since the cache folder may be open to others.
    ensurePrivateFolder(path);
    return path;
}

} // namespace quorvel
