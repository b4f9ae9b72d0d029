#include "platform/Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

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
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    const mode_t previousMask = ::umask(022);
    const QString folder = QDir(home.path()).filePath(QStringLiteral("Quorvel"));
    const QString file = openPreferences()->fileName();
    ASSERT_EQ(QFileInfo(file).absolutePath(), folder);

    for (const bool leftOpen : {false, true}) {
        SCOPED_TRACE(leftOpen ? "left open by an earlier version" : "new");
        if (leftOpen) {
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
        }
        {
            const auto preferences = openPreferences();
            preferences->setValue(QStringLiteral("e-mail"), QStringLiteral("someone@example.com"));
            preferences->sync();
            EXPECT_EQ(preferences->status(), QSettings::NoError);
        }
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_EQ(openPreferences()->value(QStringLiteral("e-mail")).toString(),
                  QStringLiteral("someone@example.com"));
    }
    ::umask(previousMask);
}

} // namespace
} // namespace quorvel
