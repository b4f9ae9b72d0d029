#include "settings/BackupDocument.h"

#include "platform/PrivateFiles.h"
#include "records/BackupCrypto.h"
#include "runtime/AppError.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace quorvel {

QString BackupDocument::defaultFileName(QDate date)
{
    return QStringLiteral("Quorvel-") + date.toString(Qt::ISODate) + QStringLiteral(".quorvelbackup");
}

QString BackupDocument::defaultFileName()
{
    return defaultFileName(QDateTime::currentDateTimeUtc().date());
}

BackupDocument BackupDocument::read(const QString& path)
{
    const auto oversized = [] { return AppError::message(QStringLiteral("Backup exceeds 512 MB.")); };
    const auto unreadable = [](const QFile& file) {
        return AppError::message(QStringLiteral("Cannot read the chosen backup: %1").arg(file.errorString()));
    };
    const QFileInfo info(path);
    // A folder, a pipe or a device has no contents to restore, and reading a pipe could wait forever.
    if (info.exists() && !info.isFile()) {
        throw AppError::message(QStringLiteral("Invalid or oversized backup."));
    }
    if (!BackupCrypto::fitsSizeLimit(info.size())) {
        throw oversized();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw unreadable(file);
    }
    // The file may have grown since the check: never read past the limit.
    QByteArray data = file.read(BackupCrypto::maximumBytes + 1);
    if (data.size() > BackupCrypto::maximumBytes) {
        throw oversized();
    }
    if (file.error() != QFileDevice::NoError) {
        throw unreadable(file);
    }
    return BackupDocument{std::move(data)};
}

void BackupDocument::write(const QString& path) const
{
    writeFileAtomically(path, data);
}

} // namespace quorvel
