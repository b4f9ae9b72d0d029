/*
 * These tests run the private file and folder helpers against real files in a temporary folder,
 * under a umask of 022, so a mode of 0700 or 0600 can only come from the helpers themselves.
 * Refusals and failures are checked through fragments of the sentence of the error thrown, often
 * followed by a look at what was left on disk. The second fixture builds on the first and also
 * redirects the runtime and cache locations. Umask, environment variable and Qt's test mode belong
 * to the whole process, so they are set in SetUp and put back in TearDown.
 */
#include "platform/PrivateFiles.h"

#include "runtime/AppError.h"
#include "support/ThrownSentence.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvel;

namespace {

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask keeps the
// permission, sticky and set-id bits and drops the file type, so results compare directly with
// constants such as 0700.
mode_t modeOf(const QString& path)
{
    // Zeroed because the check below does not stop the function: after a failed lstat the result
    // is 0, not garbage.
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

// A file that does not open is recorded as a failure and reads as empty, so a test that expects
// empty content still fails.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Leaves the mode to the umask: a new file gets 0644 here, the open state that the helpers must
// not leave behind. The assertion ends only this function, not the calling test. The file is
// closed on return, so the bytes are on disk for the next step.
void writePlain(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class PrivateFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_oldUmask = ::umask(022); // the usual umask, which alone would leave files readable by others
    }
    void TearDown() override { ::umask(m_oldUmask); }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Each test has its own fixture object and so its own folder, which is deleted with its
    // contents afterwards.
    QTemporaryDir m_dir;
    mode_t m_oldUmask = 0;
};

} // namespace

TEST_F(PrivateFilesTest, CreatesNestedFolderForThisUserOnly)
{
    // None of the three levels exists yet, so the parents have to be created as well.
    const QString folder = path(QStringLiteral("a/b/Quorvel"));
    ensurePrivateFolder(folder);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(modeOf(folder), 0700u);
    ensurePrivateFolder(folder); // again: nothing changes, nothing fails
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(PrivateFilesTest, TightensAnExistingOpenFolderAndKeepsItsFiles)
{
    const QString folder = path(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // The mode passed through mkdir would be cut by the umask to 0755; chmod is not subject to it
    // and really gives 0777.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    writePlain(folder + QStringLiteral("/vault.enc"), "sealed");

    ensurePrivateFolder(folder);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(contentOf(folder + QStringLiteral("/vault.enc")), QByteArray("sealed"));
}

TEST_F(PrivateFilesTest, RefusesWhatIsNotAPrivateFolderOfOurs)
{
    const QString target = path(QStringLiteral("target"));
    ASSERT_TRUE(QDir().mkdir(target));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    const QString link = path(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(target, link));
    const QString file = path(QStringLiteral("file"));
    writePlain(file, "x");

    EXPECT_TRUE(thrownSentence([&] { ensurePrivateFolder(link); }).contains(QStringLiteral("symbolic link")));
    // chmod follows links, so changing the mode before looking for a link would have turned this
    // 0755 into 0700.
    EXPECT_EQ(modeOf(target), 0755u); // the link's target is left alone
    EXPECT_TRUE(thrownSentence([&] { ensurePrivateFolder(file); }).contains(QStringLiteral("not a folder")));
    EXPECT_TRUE(thrownSentence([&] { ensurePrivateFolder(QString()); }).size() > 0);
}

TEST_F(PrivateFilesTest, RefusesAFolderOfAnotherUser)
{
    // Only root can give a folder away, and root could also change its mode afterwards. The
    // refusal therefore has to come from comparing owners, not from a failing chmod.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "handing a folder to another user needs root";
    }
    const QString folder = path(QStringLiteral("theirs"));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);

    EXPECT_TRUE(
        thrownSentence([&] { ensurePrivateFolder(folder); }).contains(QStringLiteral("another user")));
    EXPECT_EQ(modeOf(folder), 0755u);
}

TEST_F(PrivateFilesTest, WritesNewAndReplacedFilesForThisUserOnly)
{
    const QString fresh = path(QStringLiteral("fresh.enc"));
    writeFileAtomically(fresh, "first");
    EXPECT_EQ(contentOf(fresh), QByteArray("first"));
    EXPECT_EQ(modeOf(fresh), 0600u);

    const QString open = path(QStringLiteral("open.enc"));
    writePlain(open, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0644), 0);
    // Empty content is a valid write: it must replace "old" rather than be skipped, and the new
    // file must not inherit 0644 from the one it replaces.
    writeFileAtomically(open, QByteArray());
    EXPECT_EQ(contentOf(open), QByteArray());
    EXPECT_EQ(modeOf(open), 0600u);
}

TEST_F(PrivateFilesTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    const QString target = path(QStringLiteral("vault.enc"));
    writeFileAtomically(target, "old library");

    // A file-size limit makes the write fail even for root; the signal it raises is ignored meanwhile.
    rlimit oldLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    rlimit small = oldLimit;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without privileges.
    small.rlim_cur = 4096;
    // The default action of SIGXFSZ ends the process. It has to be ignored before the limit
    // applies, so that the write returns an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // 64 KiB against a limit of 4096 bytes: the write can begin but not finish. The sentence is
    // kept and checked only after the limit is lifted, since the limit would also apply to other
    // files the test process writes.
    const QString failure = thrownSentence([&] { writeFileAtomically(target, QByteArray(64 * 1024, 'n')); });
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(failure.startsWith(QStringLiteral("Cannot save"))) << failure.toStdString();
    EXPECT_EQ(contentOf(target), QByteArray("old library"));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("vault.enc")});
}

TEST_F(PrivateFilesTest, WriteIntoAMissingFolderFails)
{
    // The missing parent folder is not created on the way; the caller has to ensure it first.
    EXPECT_TRUE(thrownSentence([&] {
                    writeFileAtomically(path(QStringLiteral("none/x.enc")), "x");
                }).startsWith(QStringLiteral("Cannot save")));
}

TEST_F(PrivateFilesTest, WriteReplacesALinkInsteadOfFollowingIt)
{
    const QString elsewhere = path(QStringLiteral("elsewhere"));
    writePlain(elsewhere, "not ours to change");
    const QString target = path(QStringLiteral("vault.enc"));
    // The first argument is what the link points to and the second is the link, so the file to be
    // written starts out as a link to "elsewhere".
    ASSERT_TRUE(QFile::link(elsewhere, target));
    writeFileAtomically(target, "library");
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_EQ(contentOf(target), QByteArray("library"));
    EXPECT_EQ(contentOf(elsewhere), QByteArray("not ours to change"));
}

TEST_F(PrivateFilesTest, RemovesOnlyTheTemporaryFilesOfAnInterruptedWrite)
{
    const QString target = path(QStringLiteral("vault.enc"));
    writeFileAtomically(target, "library");
    // Of the three extra files only this one matches: a leading dot, the target's full name, then
    // ".tmp-" and a suffix. The next has the right form but another target's name, and the third
    // merely starts with the target's name.
    writePlain(path(QStringLiteral(".vault.enc.tmp-a1B2c3")), "half a library");
    writePlain(path(QStringLiteral(".other.enc.tmp-a1B2c3")), "another file's");
    writePlain(path(QStringLiteral("vault.enc.bak")), "kept");
    EXPECT_EQ(removeInterruptedWrites(target), 1);
    // Names with a leading dot are listed only with QDir::Hidden; without it the surviving
    // temporary file would be missed.
    QStringList left = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral(".other.enc.tmp-a1B2c3"), QStringLiteral("vault.enc"),
                                 QStringLiteral("vault.enc.bak")}));
}

TEST_F(PrivateFilesTest, ReadsOnlyRegularFilesWithinTheirBound)
{
    writePlain(path(QStringLiteral("plain")), "twelve bytes");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("plain")), path(QStringLiteral("link"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("missing")), path(QStringLiteral("dangling"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path(QStringLiteral("zeros"))));
    // Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
    // careless open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe"))).constData(), 0600), 0);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));

    // The content is exactly 12 bytes, so the bound is inclusive: 12 is accepted here and 11 is
    // refused below.
    EXPECT_EQ(readRegularFile(path(QStringLiteral("plain")), 12), QByteArray("twelve bytes"));
    // A missing file is an ordinary answer, not an error. A dangling link is different: its name
    // exists, so it is refused as a link.
    EXPECT_EQ(readRegularFile(path(QStringLiteral("nothing")), 12), std::nullopt);
    const struct {
        const char* name;
        const char* reason;
    } refused[] = {
        {"plain", "larger than any valid file"}, // with a bound of 11 below
        {"link", "symbolic link"},
        {"dangling", "symbolic link"},
        {"zeros", "symbolic link"},
        {"pipe", "not a regular file"},
        {"folder", "not a regular file"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const QString sentence =
            thrownSentence([&] { readRegularFile(path(QString::fromLatin1(c.name)), 11); });
        EXPECT_TRUE(sentence.contains(QString::fromLatin1(c.reason))) << sentence.toStdString();
    }
}

class PrivateTemporaryFolderTest : public PrivateFilesTest {
protected:
    void SetUp() override
    {
        PrivateFilesTest::SetUp();
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        // Moves Qt's standard locations to test folders, so the fallback does not touch the user's
        // real cache.
        QStandardPaths::setTestModeEnabled(true);
    }
    void TearDown() override
    {
        qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
        QStandardPaths::setTestModeEnabled(false);
        PrivateFilesTest::TearDown();
    }
    // Asks Qt at the time of the call, so the answer is the test location only while test mode is
    // on.
    static QString cacheFolder(const QString& name)
    {
        return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)).filePath(name);
    }

    QByteArray m_oldRuntime;
};

TEST_F(PrivateTemporaryFolderTest, LivesUnderAPrivateRuntimeFolder)
{
    const QString runtime = path(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkdir(runtime));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

    const QString folder = privateTemporaryFolder(QStringLiteral("Quorvel-transfers"));
    EXPECT_EQ(folder, runtime + QStringLiteral("/Quorvel-transfers"));
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(PrivateTemporaryFolderTest, FallsBackToTheCacheFolderWhenTheRuntimeFolderIsNotPrivate)
{
    const QString shared = path(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString name = QStringLiteral("Quorvel-test-fallback");

    // Three runtime values that must not be used: a folder open to others, an empty one and a
    // relative path. The first pass creates the fallback folder and the later two find it already
    // there.
    for (const QByteArray& runtime : {QFile::encodeName(shared), QByteArray(), QByteArray("relative/run")}) {
        qputenv("XDG_RUNTIME_DIR", runtime);
        const QString folder = privateTemporaryFolder(name);
        EXPECT_EQ(folder, cacheFolder(name)) << runtime.toStdString();
        EXPECT_EQ(modeOf(folder), 0700u);
    }
    EXPECT_FALSE(QFileInfo::exists(shared + QLatin1Char('/') + name));
    // The cache folder lies outside the temporary folder, so it is not removed with it.
    QDir(cacheFolder(name)).removeRecursively();
}

TEST_F(PrivateTemporaryFolderTest, RefusesAPlantedLinkAndNamesThatAreNotOneComponent)
{
    const QString runtime = path(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkdir(runtime));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    // The link leads to this test's own folder, so being a link is what is wrong with it, not a
    // missing target.
    ASSERT_TRUE(QFile::link(path(QString()), runtime + QStringLiteral("/Quorvel-transfers")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

    EXPECT_TRUE(thrownSentence([] {
                    privateTemporaryFolder(QStringLiteral("Quorvel-transfers"));
                }).contains(QStringLiteral("symbolic link")));
    // Joined to the runtime folder, these would give that folder itself, its parent, something
    // beside it or a nested path, so the name has to be checked before the path is built.
    for (const QString& name : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../x"),
                                QStringLiteral("a/b")}) {
        EXPECT_FALSE(thrownSentence([&] { privateTemporaryFolder(name); }).isEmpty()) << name.toStdString();
    }
}
