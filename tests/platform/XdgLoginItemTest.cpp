/*
 * Tests launch at login, which is switched by writing or removing a desktop entry in an autostart
 * folder. The tests pass in a temporary folder, so the user's own autostart entries are not
 * touched. Being enabled depends on what the entry says as well as on its being there, and a
 * failure to write arrives as a UserFacingError.
 */
#include "platform/linux/XdgLoginItem.h"
#include "platform/linux/DesktopEntries.h"
#include "runtime/UserFacingError.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// A file that cannot be opened gives an empty table, so the value checks that follow fail instead
// of the read.
QHash<QString, QString> readEntry(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? readDesktopEntry(file.readAll()) : QHash<QString, QString>();
}

TEST(XdgLoginItemTest, WritesAndRemovesTheAutostartEntry)
{
    QTemporaryDir config;
    // Only the parent exists at this point; switching on has to create the folder itself.
    const auto folder = config.filePath(QStringLiteral("autostart"));
    XdgLoginItem item(folder, QStringLiteral("/opt/Quorvel/bin/quorvel"));
    EXPECT_FALSE(item.isEnabled());

    item.setEnabled(true);
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(item.entryPath(), folder + QStringLiteral("/quorvel.desktop"));
    const auto entry = readEntry(item.entryPath());
    EXPECT_EQ(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    EXPECT_EQ(entry.value(QStringLiteral("Name")), QStringLiteral("Quorvel"));
    EXPECT_EQ(entry.value(QStringLiteral("Exec")), QStringLiteral("\"/opt/Quorvel/bin/quorvel\""));

    item.setEnabled(false);
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(QFile::exists(item.entryPath()));
    item.setEnabled(false); // nothing to remove is no failure
}

TEST(XdgLoginItemTest, AnEntryTheDesktopSwitchedOffIsOff)
{
    QTemporaryDir folder;
    XdgLoginItem item(folder.path(), QStringLiteral("/usr/bin/quorvel"));
    for (const auto* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        // Opening for writing truncates the file, so the second line is tried without the first
        // one in it.
        QFile file(item.entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("[Desktop Entry]\nType=Application\nExec=quorvel\n") + line + "\n");
        // Closing flushes the text, which isEnabled reads through the path and not through this
        // object.
        file.close();
        EXPECT_FALSE(item.isEnabled()) << line;
    }
}

TEST(XdgLoginItemTest, AFolderThatCannotBeMadeFailsWithASentence)
{
    QTemporaryDir config;
    QFile blocker(config.filePath(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    XdgLoginItem item(blocker.fileName(), QStringLiteral("/usr/bin/quorvel"));
    try {
        item.setEnabled(true);
        FAIL() << "no error";
    } catch (const UserFacingError& error) {
        // Only the opening words are compared; what follows the colon is left open.
        EXPECT_TRUE(error.sentence().startsWith(QStringLiteral("Could not turn on launch at login: ")));
    }
    EXPECT_FALSE(item.isEnabled());
}

TEST(XdgLoginItemTest, QuotesTheProgramAsDesktopEntriesRequire)
{
    // Two escapings are stacked. Inside the quotes a double quote, backtick, dollar sign or
    // backslash gets a backslash, and then every backslash is doubled for the entry's string
    // value: a"b becomes a\"b and then a\\"b, and a single backslash ends up as four. A percent
    // sign is doubled, since alone it would start a field code.
    const struct {
        const char* program;
        const char* exec;
    } cases[] = {
        {"/usr/bin/quorvel", R"("/usr/bin/quorvel")"},
        {"/home/me/My Apps/quorvel", R"("/home/me/My Apps/quorvel")"},
        {R"(/opt/a"b/quorvel)", R"("/opt/a\\"b/quorvel")"},
        {"/opt/$HOME/`x`/quorvel", R"("/opt/\\$HOME/\\`x\\`/quorvel")"},
        {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
        {"/opt/100%/quorvel", R"("/opt/100%%/quorvel")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktopExecValue(QString::fromUtf8(c.program)), QString::fromUtf8(c.exec)) << c.program;
    }
}

} // namespace
} // namespace quorvel
