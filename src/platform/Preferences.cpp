#include "platform/Preferences.h"

#include "platform/PlatformLog.h"
#include "platform/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSettings>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

// The preferences hold the user's own choices (project addresses, the e-mail of the account): the folder is
// made 0700 and the file 0600 before QSettings writes it. QSettings replaces the file with a copy that keeps
// the permissions of the file it replaces, so a file made 0600 here stays so.
void makePrivate(const QString& file)
{
    try {
        ensurePrivateFolder(QFileInfo(file).absolutePath());
    } catch (const std::exception& error) {
        qCWarning(platformLog, "%s", error.what());
        return;
    }
    const QByteArray name = QFile::encodeName(file);
    const int fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        qCWarning(platformLog, "The preferences file could not be opened: %s", std::strerror(errno));
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_mode & 077) != 0) {
        ::fchmod(fd, 0600);
    }
    ::close(fd);
}

// An INI file. QSettings objects are reentrant, not thread-safe: every access opens its own, and the
// objects of one process on the same file share one cache, so this costs little and any thread may call.
class FilePreferences final : public Preferences {
public:
    // A file an earlier version left open to others is closed at once; a new one is made on the first write.
    explicit FilePreferences(QString path) : m_path(std::move(path))
    {
        if (QFileInfo::exists(m_path)) {
            makePrivate(m_path);
        }
    }

    QString fileName() const override { return m_path; }

protected:
    QVariant stored(const QString& key) const override
    {
        return QSettings(m_path, QSettings::IniFormat).value(key);
    }

    void store(const QString& key, const QVariant& value) override
    {
        // Rewriting the file costs a sync to the disk, which on a busy disk holds the caller for tens of
        // milliseconds; the program writes back unchanged values (the shortcut at every start), so those
        // leave the file as it is.
        if (holds(key, value)) {
            return;
        }
        makePrivate(m_path);
        QSettings settings(m_path, QSettings::IniFormat);
        if (value.isValid()) {
            settings.setValue(key, value);
        } else {
            settings.remove(key);
        }
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            qCWarning(platformLog, "The preferences file could not be written.");
        }
    }

private:
    // Whether the file already holds `value` under `key` (or nothing, for an invalid value): the same text
    // as read from the file, or the same value written by this process.
    bool holds(const QString& key, const QVariant& value) const
    {
        const QVariant current = QSettings(m_path, QSettings::IniFormat).value(key);
        if (!value.isValid() || !current.isValid()) {
            return value.isValid() == current.isValid();
        }
        const bool comparable = current.typeId() == QMetaType::QString || current.typeId() == value.typeId();
        return comparable && value.canConvert<QString>() && current.toString() == value.toString();
    }

    QString m_path;
};

class MemoryPreferences final : public Preferences {
public:
    QString fileName() const override { return {}; }

protected:
    QVariant stored(const QString& key) const override
    {
        const QMutexLocker locker(&m_mutex);
        return m_values.value(key);
    }

    void store(const QString& key, const QVariant& value) override
    {
        const QMutexLocker locker(&m_mutex);
        if (value.isValid()) {
            m_values.insert(key, value);
        } else {
            m_values.remove(key);
        }
    }

private:
    mutable QMutex m_mutex;
    QHash<QString, QVariant> m_values;
};

std::optional<bool> switchOf(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1")) {
            return true;
        }
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0")) {
            return false;
        }
        return std::nullopt;
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        const qlonglong number = value.toLongLong();
        return number == 0 || number == 1 ? std::optional<bool>(number == 1) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Whole numbers only: a Boolean, a fraction or a list is not one.
bool isWholeNumberType(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

} // namespace

std::shared_ptr<Preferences> Preferences::inFile(const QString& path)
{
    return std::make_shared<FilePreferences>(path);
}

std::shared_ptr<Preferences> Preferences::inMemory()
{
    return std::make_shared<MemoryPreferences>();
}

bool Preferences::read(const Preference<bool>& preference) const
{
    return switchOf(stored(preference.key)).value_or(preference.fallback);
}

int Preferences::read(const Preference<int>& preference) const
{
    const QVariant value = stored(preference.key);
    bool ok = false;
    const qlonglong number = isWholeNumberType(value) ? value.toLongLong(&ok) : 0;
    if (!ok) {
        return preference.fallback;
    }
    return int(
        std::clamp<qlonglong>(number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

quint32 Preferences::read(const Preference<quint32>& preference) const
{
    const QVariant value = stored(preference.key);
    bool ok = false;
    const qulonglong number = isWholeNumberType(value) ? value.toULongLong(&ok) : 0;
    if (!ok || number > std::numeric_limits<quint32>::max() ||
        (value.typeId() != QMetaType::QString && value.toLongLong() < 0)) {
        return preference.fallback;
    }
    return quint32(number);
}

QString Preferences::read(const Preference<QString>& preference) const
{
    const QVariant value = stored(preference.key);
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty()) {
        return preference.fallback;
    }
    return value.toString();
}

std::shared_ptr<Preferences> openPreferences()
{
    // The per-user INI location of QSettings, as the program has always kept it.
    const QSettings location(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvel"),
                             QStringLiteral("Quorvel"));
    return Preferences::inFile(location.fileName());
}

} // namespace quorvel
