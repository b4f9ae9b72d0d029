#include "platform/Preferences.h"

#include "platform/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

Q_LOGGING_CATEGORY(preferencesLog, "quorvel.preferences")

// The preferences hold the user's own choices (project addresses, the e-mail of the account): the folder is
// made 0700 and the file 0600 before QSettings writes it. QSettings replaces the file with a copy that keeps
// the permissions of the file it replaces, so a file made 0600 here stays so.
void makePrivate(const QString& file)
{
    try {
        ensurePrivateFolder(QFileInfo(file).absolutePath());
    } catch (const std::exception& error) {
        qCWarning(preferencesLog, "%s", error.what());
        return;
    }
    const QByteArray name = QFile::encodeName(file);
    const int fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        qCWarning(preferencesLog, "The preferences file could not be opened: %s", std::strerror(errno));
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_mode & 077) != 0) {
        ::fchmod(fd, 0600);
    }
    ::close(fd);
}

} // namespace

std::unique_ptr<QSettings> openPreferences()
{
    auto settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                QStringLiteral("Quorvel"), QStringLiteral("Quorvel"));
    makePrivate(settings->fileName());
    return settings;
}

} // namespace quorvel
