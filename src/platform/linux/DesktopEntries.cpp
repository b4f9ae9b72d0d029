/*
 * Parses desktop entry files and builds two lookup tables from them, one keyed by StartupWMClass
 * and one by file name. The first non-empty lookup reads the folders once; later lookups use only
 * the tables, so entries installed afterwards are not seen. Each file passes through the line
 * parser, the type and hidden checks and the localized name choice before it is stored. Both
 * tables hold lower-case keys, and lookups lower-case the class they are given to match.
 */
#include "platform/linux/DesktopEntries.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

namespace quorvel {

namespace {

// Resolves escapes in one pass from left to right, so a backslash that comes out of an escape is
// not read again: two backslashes followed by n give a backslash and an n, not a line break.
QString unescape(QStringView value)
{
    QString result;
    result.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash at the very end has no partner and is kept; this test also keeps the read of
        // the next character in range.
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            result.append(value[i]);
            continue;
        }
        switch (value[++i].unicode()) {
        case 's':
            result.append(QLatin1Char(' '));
            break;
        case 'n':
            result.append(QLatin1Char('\n'));
            break;
        case 't':
            result.append(QLatin1Char('\t'));
            break;
        case 'r':
            result.append(QLatin1Char('\r'));
            break;
        // An escaped backslash lands here, and so does an unknown escape, which loses its
        // backslash and keeps its character.
        default:
            result.append(value[i]);
            break;
        }
    }
    return result;
}

} // namespace

std::optional<bool> desktopBoolean(const QString& value)
{
    const auto word = value.trimmed();
    if (word.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    if (word.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
        return false;
    }
    return std::nullopt;
}

QHash<QString, QString> readDesktopEntry(const QByteArray& contents)
{
    QHash<QString, QString> entry;
    bool inMainGroup = false;
    for (const auto& rawLine : QString::fromUtf8(contents).split(QLatin1Char('\n'))) {
        const auto line = QStringView(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            // Each header switches the state again, so keys of later groups, such as an action's
            // own Name, stay out of the result.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const auto equals = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" (-1) and lines with an empty key (0). The first "=" splits, so
        // "Exec=env A=b" keeps "env A=b" as its value.
        if (!inMainGroup || equals <= 0) {
            continue;
        }
        const auto key = line.first(equals).trimmed().toString();
        // The first occurrence of a key counts, as desktop entry readers do.
        if (!entry.contains(key)) {
            // Trimming comes before unescaping, so that a leading or trailing space written as \s
            // survives.
            entry.insert(key, unescape(line.sliced(equals + 1).trimmed()));
        }
    }
    return entry;
}

QString localizedValue(const QHash<QString, QString>& entry, const QString& key, const QString& locale)
{
    // A locale without "_" is its own language; the first two candidates are then the same.
    const auto language = locale.section(QLatin1Char('_'), 0, 0);
    for (const auto& candidate :
         {QStringLiteral("%1[%2]").arg(key, locale), QStringLiteral("%1[%2]").arg(key, language), key}) {
        if (const auto found = entry.constFind(candidate); found != entry.cend()) {
            return *found;
        }
    }
    return {};
}

QStringList DesktopEntries::standardFolders()
{
    return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

DesktopEntries::DesktopEntries(QStringList folders, QString locale)
    : m_folders(std::move(folders)), m_locale(locale.isEmpty() ? QLocale::system().name() : std::move(locale))
{
}

std::optional<DesktopApplication> DesktopEntries::find(const QString& windowClass)
{
    if (windowClass.isEmpty()) {
        return std::nullopt;
    }
    load();
    const auto key = windowClass.toLower();
    if (const auto found = m_byWindowClass.constFind(key); found != m_byWindowClass.cend()) {
        return *found;
    }
    if (const auto found = m_byFileName.constFind(key); found != m_byFileName.cend()) {
        return *found;
    }
    return std::nullopt;
}

void DesktopEntries::load()
{
    if (m_loaded) {
        return;
    }
    // Set before reading, so missing or empty folders are not searched again on every lookup.
    m_loaded = true;
    // Held back until every folder is read: a full file name in a later folder must still beat a
    // short name from an earlier one.
    QList<std::pair<QString, DesktopApplication>> byShortName;
    for (const auto& folder : m_folders) {
        QDirIterator files(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            const auto entry = readDesktopEntry(file.readAll());
            // A missing or unreadable Hidden value gives nullopt, which is not equal to true, so
            // the entry stays.
            if (entry.value(QStringLiteral("Type")) != QLatin1String("Application") ||
                desktopBoolean(entry.value(QStringLiteral("Hidden"))) == true) {
                continue;
            }
            const DesktopApplication application{localizedValue(entry, QStringLiteral("Name"), m_locale),
                                                 entry.value(QStringLiteral("Icon"))};
            const auto windowClass = entry.value(QStringLiteral("StartupWMClass")).toLower();
            if (!windowClass.isEmpty() && !m_byWindowClass.contains(windowClass)) {
                m_byWindowClass.insert(windowClass, application);
            }
            // Only the last suffix goes: "org.example.Editor.desktop" becomes
            // "org.example.editor", whose last part below is "editor".
            const auto fileName = QFileInfo(file.fileName()).completeBaseName().toLower();
            if (!m_byFileName.contains(fileName)) {
                m_byFileName.insert(fileName, application);
            }
            byShortName.append({fileName.section(QLatin1Char('.'), -1), application});
        }
    }
    // "org.example.Editor.desktop" also answers to the class "editor", unless a file is named so itself.
    for (const auto& [shortName, application] : byShortName) {
        if (!m_byFileName.contains(shortName)) {
            m_byFileName.insert(shortName, application);
        }
    }
}

} // namespace quorvel
