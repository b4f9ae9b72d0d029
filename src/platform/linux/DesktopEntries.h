#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace quorvel {

// The values of a desktop entry file's [Desktop Entry] group, keys as written (localized keys keep their
// "[locale]" suffix). Escapes (\s, \n, \t, \r, \\) are resolved; other groups and comments are skipped.
QHash<QString, QString> readDesktopEntry(const QByteArray& contents);

// A boolean value as desktop entries write it ("true" or "false"); nullopt for anything else.
std::optional<bool> desktopBoolean(const QString& value);

// The value of `key` for `locale` ("de_DE"): key[de_DE], then key[de], then key itself.
QString localizedValue(const QHash<QString, QString>& entry, const QString& key, const QString& locale);

// One application's desktop entry, as far as naming a window goes.
struct DesktopApplication {
    QString name;
    QString icon;
};

// The installed applications' desktop entries, found by the class of a window's WM_CLASS: first the entry
// whose StartupWMClass equals it, else the entry whose file name (without ".desktop", or its last
// dot-separated part) equals it, ignoring case. Folders are read once, in the order given (earlier folders
// win, as in XDG_DATA_DIRS), when the first lookup needs them.
class DesktopEntries {
public:
    // The applications folders of the XDG data folders.
    static QStringList standardFolders();

    explicit DesktopEntries(QStringList folders = standardFolders(), QString locale = {});

    std::optional<DesktopApplication> find(const QString& windowClass);

private:
    void load();

    QStringList m_folders;
    QString m_locale;
    bool m_loaded = false;
    QHash<QString, DesktopApplication> m_byWindowClass;
    QHash<QString, DesktopApplication> m_byFileName;
};

} // namespace quorvel
