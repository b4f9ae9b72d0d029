#include "tray/SourceIconCache.h"

#include <QFile>
#include <QStandardPaths>

namespace quorvel {

namespace {

QCache<QString, QIcon>& cache()
{
    static QCache<QString, QIcon> icons(128);
    return icons;
}

std::optional<QString> iconOfEntry(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return std::nullopt;
    }
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
        } else if (inEntry && line.startsWith(QLatin1String("Icon="))) {
            const QString name = line.mid(5).trimmed();
            return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> SourceIconCache::iconName(const QString& applicationId)
{
    // Application ids come from other programs' window classes: only a plain file name is looked up.
    if (applicationId.isEmpty() || applicationId.contains(QLatin1Char('/')) ||
        applicationId.startsWith('.')) {
        return std::nullopt;
    }
    for (const QString& id : {applicationId, applicationId.toLower()}) {
        const QString path =
            QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id + QStringLiteral(".desktop"));
        if (!path.isEmpty()) {
            return iconOfEntry(path);
        }
    }
    return std::nullopt;
}

std::optional<QIcon> SourceIconCache::icon(const QString& applicationId)
{
    if (const QIcon* known = cache().object(applicationId)) {
        return *known;
    }
    const std::optional<QString> name = iconName(applicationId);
    if (!name) {
        return std::nullopt;
    }
    QIcon icon = QIcon::fromTheme(*name);
    if (icon.isNull() && QFile::exists(*name)) {
        icon = QIcon(*name);
    }
    if (icon.isNull()) {
        return std::nullopt;
    }
    cache().insert(applicationId, new QIcon(icon));
    return icon;
}

} // namespace quorvel
