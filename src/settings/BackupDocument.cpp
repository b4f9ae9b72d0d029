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
    const auto refused = [] { return AppError::message(QStringLiteral("Invalid or oversized backup.")); };
    const QFileInfo info(path);
    if (!info.isFile() || !BackupCrypto::fitsSizeLimit(info.size())) {
        throw refused();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw refused();
    }
    // The file may have grown since the check: never read past the limit.
    QByteArray data = file.read(BackupCrypto::maximumBytes + 1);
    if (data.size() > BackupCrypto::maximumBytes || file.error() != QFileDevice::NoError) {
        throw refused();
    }
    return BackupDocument{std::move(data)};
}

void BackupDocument::write(const QString& path) const
{
    writeFileAtomically(path, data);
}

} // namespace quorvel
