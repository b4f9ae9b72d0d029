/*
 * Opens the inbox folder, lists its names once, and hands out its entries as open files to be read
 * and then deleted. After the folder is opened, everything goes through descriptors, and the
 * stored paths serve the messages and the reader. An Entry borrows the folder's descriptor, so the
 * InboxFolder must outlive each Entry whose remove() is still to be called. A folder that cannot
 * be opened or listed gives a null pointer, while trouble with a single entry throws an AppError.
 */
#include "store/InboxFolder.h"

#include "platform/PrivateFiles.h"
#include "runtime/AppError.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void failEntry(const QString& path, const QString& reason)
{
    throw AppError::message(QStringLiteral("An inbox file could not be read: %1 (%2)")
                                .arg(reason, QDir::toNativeSeparators(path)));
}

// The names in the folder open at `fd`, read through a descriptor of its own.
std::optional<QStringList> listNames(int fd)
{
    // closedir() closes the descriptor it was given, so a duplicate is spent and `fd` stays open
    // for openEntry(). Both share one read position, so a second listing of `fd` would start where
    // this one ended.
    const int listing = ::dup(fd);
    if (listing < 0) {
        return std::nullopt;
    }
    DIR* folder = ::fdopendir(listing);
    // A failed fdopendir() does not take over the descriptor, so it is closed by hand.
    if (folder == nullptr) {
        ::close(listing);
        return std::nullopt;
    }
    QStringList names;
    while (const dirent* entry = ::readdir(folder)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String("..")) {
            names.append(name);
        }
    }
    ::closedir(folder);
    return names;
}

} // namespace

InboxFolder::InboxFolder(int fd, QString path, QStringList names)
    : m_fd(fd), m_path(std::move(path)), m_names(std::move(names))
{
}

InboxFolder::~InboxFolder()
{
    ::close(m_fd);
}

std::unique_ptr<InboxFolder> InboxFolder::open(const QString& dataFolder)
{
    const int data =
        ::open(QFile::encodeName(dataFolder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (data < 0) {
        return nullptr;
    }
    // Opened relative to the data folder's own descriptor: an "inbox" that is a link leads nowhere.
    const int fd = ::openat(data, "inbox", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(data);
    if (fd < 0) {
        return nullptr;
    }
    auto names = listNames(fd);
    // No object owns `fd` yet, so it is closed here. An empty folder is no failure: it gives an
    // InboxFolder without names.
    if (!names) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<InboxFolder>(
        new InboxFolder(fd, QDir(dataFolder).filePath(QStringLiteral("inbox")), std::move(*names)));
}

std::unique_ptr<InboxFolder::Entry> InboxFolder::openEntry(const QString& name) const
{
    const QString path = QDir(m_path).filePath(name);
    // Not following a link and not waiting on a pipe: either would let a stray entry stall or redirect
    // the import.
    const int fd =
        ::openat(m_fd, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since later calls may overwrite errno. With O_NOFOLLOW, a link as the
        // last part of the name fails with ELOOP.
        const int error = errno;
        failEntry(path, error == ELOOP ? QStringLiteral("it is a symbolic link") : reasonOf(error));
    }
    return std::unique_ptr<Entry>(new Entry(m_fd, name, path, fd));
}

InboxFolder::Entry::Entry(int folder, QString name, QString path, int fd)
    : m_folder(folder), m_name(std::move(name)), m_path(std::move(path)), m_fd(fd)
{
}

InboxFolder::Entry::~Entry()
{
    ::close(m_fd);
}

QByteArray InboxFolder::Entry::read(qint64 maxBytes) const
{
    return readBoundedFile(m_fd, m_path, maxBytes);
}

void InboxFolder::Entry::remove() const
{
    const auto fail = [](const QString& reason) {
        throw AppError::message(
            QStringLiteral("An imported inbox file could not be deleted: %1").arg(reason));
    };
    // `opened` describes the file that was read, `named` whatever holds its name now; a link there
    // is examined itself, not its target.
    struct stat opened {};
    struct stat named {};
    const QByteArray name = QFile::encodeName(m_name);
    if (::fstat(m_fd, &opened) != 0 ||
        ::fstatat(m_folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        fail(reasonOf(errno));
    }
    // Inode numbers are unique only within one device, so both are compared. If inode 41 was read
    // and the name now leads to inode 57, nothing is deleted.
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        fail(QStringLiteral("another file has taken its name"));
    }
    if (::unlinkat(m_folder, name.constData(), 0) != 0) {
        fail(reasonOf(errno));
    }
}

} // namespace quorvel
