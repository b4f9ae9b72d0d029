#include "platform/Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

mode_t modeOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

// The preferences folder and file are the user's alone, whether new or left open to others by an earlier
// version, under the usual umask of 022.
TEST(PreferencesTest, TheFolderAndFileAreTheUsersAlone)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const mode_t previousMask = ::umask(022);
    const QString folder = QDir(home.path()).filePath(QStringLiteral("Quorvel"));
    const QString file = QDir(folder).filePath(QStringLiteral("Quorvel.conf"));
    const Preference<QString> email{QStringLiteral("e-mail"), QString()};

    for (const bool leftOpen : {false, true}) {
        SCOPED_TRACE(leftOpen ? "left open by an earlier version" : "new");
        if (leftOpen) {
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
        }
        const std::shared_ptr<Preferences> preferences = Preferences::inFile(file);
        if (leftOpen) {
            EXPECT_EQ(modeOf(folder), 0700u) << "closed when opened";
            EXPECT_EQ(modeOf(file), 0600u) << "closed when opened";
        }
        preferences->write(email, QStringLiteral("someone@example.com"));
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_EQ(Preferences::inFile(file)->read(email), QStringLiteral("someone@example.com"));
    }
    ::umask(previousMask);
}

// The program's file is the per-user INI file it has always used.
TEST(PreferencesTest, TheProgramsFileIsTheUsersQuorvelIni)
{
    const QString file = openPreferences()->fileName();
    EXPECT_TRUE(file.endsWith(QStringLiteral("/Quorvel/Quorvel.ini"))) << file.toStdString();
    EXPECT_EQ(file, QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvel"),
                              QStringLiteral("Quorvel"))
                        .fileName());
}

// A write of what the file already holds leaves the file alone (no rewrite, no sync to the disk); any
// change, a removal included, is written.
TEST(PreferencesTest, AnUnchangedValueLeavesTheFileAsItIs)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString path = home.filePath(QStringLiteral("Quorvel.conf"));
    const Preference<quint32> code{QStringLiteral("code"), 86};
    const Preference<bool> on{QStringLiteral("on"), true};
    const auto fileId = [](const QString& file) {
        struct stat status {};
        EXPECT_EQ(::stat(QFile::encodeName(file).constData(), &status), 0);
        return status.st_ino;
    };
    Preferences::inFile(path)->write(code, quint32(86));
    Preferences::inFile(path)->write(on, false);
    // A second name of the file as written: a rewrite puts a new file in its place, which the link is not.
    const QString link = path + QStringLiteral(".link");
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
    const auto written = [&] { return fileId(path) == fileId(link); };

    // Read back from the file by a new object, as at the next start, and by the same one.
    const std::shared_ptr<Preferences> preferences = Preferences::inFile(path);
    preferences->write(code, quint32(86));
    preferences->write(on, false);
    EXPECT_TRUE(written()) << "the same values";

    preferences->write(code, quint32(75));
    EXPECT_FALSE(written()) << "a new value";
    EXPECT_EQ(Preferences::inFile(path)->read(code), 75u);
    preferences->remove(on);
    EXPECT_TRUE(Preferences::inFile(path)->read(on)) << "removed: the fallback again";
}

// What a read accepts of a stored value, for each type: the file's own text, or a typed value in memory.
// Anything else reads as the fallback.
TEST(PreferencesTest, AStoredValueIsReadOnlyWhenItIsOfTheEntrysType)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString path = home.filePath(QStringLiteral("Quorvel.conf"));
    const Preference<bool> on{QStringLiteral("on"), true};
    const Preference<bool> off{QStringLiteral("off"), false};
    const Preference<int> seconds{QStringLiteral("seconds"), 60};
    const Preference<quint32> code{QStringLiteral("code"), 86};
    const Preference<QString> name{QStringLiteral("name"), QStringLiteral("fallback")};

    struct Case {
        QVariant stored;
        bool asOn;
        bool asOff;
        int asSeconds;
        quint32 asCode;
        QString asName;
    };
    const QString fallback = name.fallback;
    const QList<Case> cases = {
        {QStringLiteral("true"), true, true, 60, 86, QStringLiteral("true")},
        {QStringLiteral("False"), false, false, 60, 86, QStringLiteral("False")},
        {QStringLiteral("1"), true, true, 1, 1, QStringLiteral("1")},
        {QStringLiteral("0"), false, false, 0, 0, QStringLiteral("0")},
        {QStringLiteral("300"), true, false, 300, 300, QStringLiteral("300")},
        {QStringLiteral("-5"), true, false, -5, 86, QStringLiteral("-5")},
        {QStringLiteral("99999999999"), true, false, 2147483647, 86, QStringLiteral("99999999999")},
        {QStringLiteral("4294967295"), true, false, 2147483647, 4294967295u, QStringLiteral("4294967295")},
        {QStringLiteral("2.5"), true, false, 60, 86, QStringLiteral("2.5")},
        {QStringLiteral("yes"), true, false, 60, 86, QStringLiteral("yes")},
        {QStringLiteral("  "), true, false, 60, 86, QStringLiteral("  ")},
        {QString(), true, false, 60, 86, fallback},
        {QStringList{QStringLiteral("a"), QStringLiteral("b")}, true, false, 60, 86, fallback},
        {QByteArray("\x01\x02", 2), true, false, 60, 86, fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStringList().join(u'|').toStdString() + " of type " +
                     c.stored.metaType().name());
        {
            QSettings file(path, QSettings::IniFormat);
            for (const QString& key : {on.key, off.key, seconds.key, code.key, name.key}) {
                file.setValue(key, c.stored);
            }
        }
        const std::shared_ptr<Preferences> preferences = Preferences::inFile(path);
        EXPECT_EQ(preferences->read(on), c.asOn);
        EXPECT_EQ(preferences->read(off), c.asOff);
        EXPECT_EQ(preferences->read(seconds), c.asSeconds);
        EXPECT_EQ(preferences->read(code), c.asCode);
        EXPECT_EQ(preferences->read(name), c.asName);
    }

    // In memory a value keeps its type: a switch is not a number, a number is not a text.
    const std::shared_ptr<Preferences> memory = Preferences::inMemory();
    memory->write(off, true);
    memory->write(seconds, 300);
    memory->write(code, quint32(75));
    memory->write(name, QStringLiteral("Desk"));
    EXPECT_TRUE(memory->read(off));
    EXPECT_EQ(memory->read(seconds), 300);
    EXPECT_EQ(memory->read(code), 75u);
    EXPECT_EQ(memory->read(name), QStringLiteral("Desk"));
    EXPECT_EQ(memory->read(Preference<int>{off.key, 60}), 60);
    EXPECT_EQ(memory->read(Preference<quint32>{QStringLiteral("negative"), 86}), 86u);
    memory->write(Preference<int>{QStringLiteral("negative"), 0}, -1);
    EXPECT_EQ(memory->read(Preference<quint32>{QStringLiteral("negative"), 86}), 86u);
    EXPECT_EQ(memory->read(Preference<QString>{seconds.key, fallback}), fallback);
    memory->remove(name);
    EXPECT_EQ(memory->read(name), fallback);
}

} // namespace
} // namespace quorvel
