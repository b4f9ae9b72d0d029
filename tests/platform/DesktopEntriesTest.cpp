/*
 * Checks how desktop entry text is parsed, how a translated value is chosen, and how a window
 * class leads to an installed entry. The first two tests call free functions on data in memory.
 * The last writes small .desktop files into two temporary folders and looks window classes up
 * through DesktopEntries, so parsing, locale choice and folder order are exercised together.
 */
#include "platform/linux/DesktopEntries.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

void writeFile(const QString& path, const QByteArray& contents)
{
    // QFile::open does not create folders, and vendor/browser.desktop needs one inside the
    // temporary folder.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

TEST(DesktopEntriesTest, ReadsTheMainGroupWithEscapes)
{
    const auto entry = readDesktopEntry("# comment\n"
                                        "[Desktop Entry]\n"
                                        "Name = Text Editor \n"
                                        "Name=Shadowed\n"
                                        "Comment=Line\\none\\sand\\ttab\\\\\n"
                                        "Name[de]=Texteditor\n"
                                        "[Desktop Action new-window]\n"
                                        "Exec=elsewhere\n");
    EXPECT_EQ(entry.value(QStringLiteral("Name")), QStringLiteral("Text Editor"));
    EXPECT_EQ(entry.value(QStringLiteral("Comment")), QStringLiteral("Line\none and\ttab\\"));
    EXPECT_EQ(entry.value(QStringLiteral("Name[de]")), QStringLiteral("Texteditor"));
    // Exec stands only in the action group, so finding it would mean that groups are mixed.
    EXPECT_FALSE(entry.contains(QStringLiteral("Exec")));
}

TEST(DesktopEntriesTest, PicksTheMostSpecificLocale)
{
    // de_DE has no value of its own and falls back to de; fr_FR has neither and gets the plain
    // key.
    const QHash<QString, QString> entry{{QStringLiteral("Name"), QStringLiteral("Editor")},
                                        {QStringLiteral("Name[de]"), QStringLiteral("Bearbeiter")},
                                        {QStringLiteral("Name[de_AT]"), QStringLiteral("Editor (AT)")}};
    const struct {
        const char* locale;
        const char* name;
    } cases[] = {{"de_AT", "Editor (AT)"}, {"de_DE", "Bearbeiter"}, {"fr_FR", "Editor"}};
    for (const auto& c : cases) {
        EXPECT_EQ(localizedValue(entry, QStringLiteral("Name"), QString::fromLatin1(c.locale)),
                  QString::fromUtf8(c.name))
            << c.locale;
    }
}

TEST(DesktopEntriesTest, FindsTheEntryOfAWindowClass)
{
    QTemporaryDir user;
    QTemporaryDir system;
    writeFile(user.filePath(QStringLiteral("org.example.Writer.desktop")),
              "[Desktop Entry]\nType=Application\nName=Writer (mine)\nIcon=writer\n");
    writeFile(system.filePath(QStringLiteral("org.example.Writer.desktop")),
              "[Desktop Entry]\nType=Application\nName=Writer\n");
    writeFile(system.filePath(QStringLiteral("vendor/browser.desktop")),
              "[Desktop Entry]\nType=Application\nName=Web Browser\nName[de]=Webbrowser\n"
              "StartupWMClass=Navigator\nIcon=/opt/browser/icon.png\n");
    // This file name equals the class "navigator" as well, so the lookup has to choose between it
    // and the browser's StartupWMClass.
    writeFile(system.filePath(QStringLiteral("navigator.desktop")),
              "[Desktop Entry]\nType=Application\nName=Not the browser\n");
    // The names of this file and the next match the classes asked for below; Hidden=true and
    // Type=Link are what rule them out.
    writeFile(system.filePath(QStringLiteral("hidden.desktop")),
              "[Desktop Entry]\nType=Application\nName=Hidden\nHidden=true\n");
    writeFile(system.filePath(QStringLiteral("link.desktop")), "[Desktop Entry]\nType=Link\nName=Link\n");

    DesktopEntries entries({user.path(), system.path()}, QStringLiteral("de_DE"));
    const struct {
        const char* windowClass;
        std::optional<QString> name;
    } cases[] = {
        {"navigator", QStringLiteral("Webbrowser")},             // StartupWMClass before file names
        {"org.example.writer", QStringLiteral("Writer (mine)")}, // earlier folder wins
        {"Writer", QStringLiteral("Writer (mine)")},             // last part of a reverse-domain name
        {"hidden", std::nullopt},
        {"link", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windowClass);
        const auto found = entries.find(QString::fromLatin1(c.windowClass));
        EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, c.name);
    }
    // The table asked for "navigator" in lower case; both spellings reach the same entry, and an
    // absolute icon path comes back unchanged.
    EXPECT_EQ(entries.find(QStringLiteral("Navigator"))->icon, QStringLiteral("/opt/browser/icon.png"));
}

} // namespace
} // namespace quorvel
