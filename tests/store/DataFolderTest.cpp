// What the store does with the data folder itself: one store at a time, only regular files read, no
// leftovers of interrupted writes, and repair copies that do not outlive their purpose.

#include "StoreTestSupport.h"

#include "store/LibraryFile.h"
#include "store/LibraryLock.h"
#include "support/ThrownSentence.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel {
namespace {

// Opens stores on a temporary folder that each test first puts into a particular state: locked,
// full, holding odd files or leftovers. open() uses the fixture's folder and disk key, so a second
// open in the same test meets the same library, and openingFailure() turns a refused opening into
// the sentence the user would read. Tests that need another process fork one, and these children
// end with _exit(), which keeps them from running the fixture's destructors or the remaining
// tests.
class DataFolder : public ::testing::Test {
protected:
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }

    TestStore open(RelayTransport transport = nullptr, std::optional<Pairing> pairing = std::nullopt)
    {
        return openStore(folder.path(), diskKey, pairing, transport);
    }

    QString openingFailure()
    {
        // A store that does open is a temporary of the lambda and is destroyed there, so it does
        // not keep the folder.
        return thrownSentence([&] { open(); });
    }

    static QByteArray contentOf(const QString& file)
    {
        QFile input(file);
        // A file that cannot be opened reads as empty, the same as an empty file.
        return input.open(QIODevice::ReadOnly) ? input.readAll() : QByteArray();
    }

    static void write(const QString& file, const QByteArray& bytes)
    {
        QFile output(file);
        // A failed ASSERT leaves only this helper; the calling test goes on with the failure
        // recorded.
        ASSERT_TRUE(output.open(QIODevice::WriteOnly));
        output.write(bytes);
    }

    QTemporaryDir folder;
    QString diskKey = VaultCrypto::randomKey();
};

TEST_F(DataFolder, OnlyOneStoreAtATimeUsesTheFolder)
{
    auto first = open();
    ASSERT_TRUE(runUntilDone(first->update(textItem(QStringLiteral("acknowledged")))));
    // Taken before the refused opening and compared after it, to show that the second store did
    // not touch the library.
    const QByteArray written = contentOf(path(QStringLiteral("vault.enc")));

    EXPECT_EQ(
        openingFailure(),
        QStringLiteral("Another copy of Quorvel is using this library. Quit it and open Quorvel again."));
    EXPECT_EQ(contentOf(path(QStringLiteral("vault.enc"))), written);
    ASSERT_TRUE(runUntilDone(first->update(textItem(QStringLiteral("still writing")))));

    // Destroying the first store gives up the lock. The second then finds both items, including
    // the one written after the refusal.
    first.reset();
    auto second = open();
    EXPECT_EQ(second->clips().size(), 2);
}

TEST_F(DataFolder, TheLockOfAProcessThatDiedIsTakenOver)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // tryLock(0) does not wait, and the exit code tells the parent whether the lock was taken.
        // _exit() skips the QLockFile destructor, which would remove the file.
        QLockFile lock(path(QStringLiteral("vault.lock")));
        ::_exit(lock.tryLock(0) ? 0 : 1); // ends without releasing the lock, as a crash would
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Confirms that a stale lock is really there; otherwise the opening below would prove nothing.
    ASSERT_TRUE(QFile::exists(path(QStringLiteral("vault.lock"))));

    auto store = open();
    EXPECT_TRUE(runUntilDone(store->update(textItem(QStringLiteral("after the crash")))));
}

TEST_F(DataFolder, ALibraryFileThatIsNotARegularFileIsRefusedAndLeftAlone)
{
    const QString library = path(QStringLiteral("vault.enc"));
    // Outside the library folder, so the links lead to a file that is not the store's own.
    QTemporaryDir elsewhere;
    const QString target = QDir(elsewhere.path()).filePath(QStringLiteral("target"));
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"dangling link", [&] { ASSERT_TRUE(QFile::link(target, library)); }},
        {"link to a file",
         [&] {
             write(target, "someone else's");
             ASSERT_TRUE(QFile::link(target, library));
         }},
        {"pipe", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(library).constData(), 0600), 0); }},
        {"folder", [&] { ASSERT_TRUE(QDir().mkdir(library)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        EXPECT_TRUE(openingFailure().startsWith(
            QStringLiteral("The library file could not be read. It has been left as it is.")));
        const QFileInfo left(library);
        // A link to a regular file also counts as a file, hence the separate link test; the pipe
        // passes as something that is not a file.
        EXPECT_TRUE(left.isSymLink() || left.isDir() || !left.isFile());
        // Covers both links: the existing target must keep its bytes, and nothing may be written
        // through the dangling one.
        EXPECT_FALSE(QFileInfo::exists(target) && contentOf(target) != "someone else's");
        QFile::remove(target);
        // QFile::remove() does not delete folders, so that case falls to rmdir(). The path must be
        // free before the next case creates its own entry there.
        if (!QFile::remove(library)) {
            ASSERT_TRUE(QDir().rmdir(library));
        }
    }
}

TEST_F(DataFolder, ALockThatNoLiveCopyHoldsIsTakenOver)
{
    const QString lock = path(QStringLiteral("vault.lock"));
    // Forked and reaped only to get the id of a process that has ended.
    pid_t exited = ::fork();
    if (exited == 0) {
        ::_exit(0);
    }
    ::waitpid(exited, nullptr, 0);
    // The contents follow QLockFile's lines: process id, program name, host name. Some entries
    // name a live process on purpose, this test's own id or process 1, so the id being alive is
    // not enough to keep the folder.
    const struct {
        const char* name;
        QByteArray content;
        QFile::Permissions permissions;
    } leftovers[] = {
        {"empty", "", QFile::ReadOwner | QFile::WriteOwner},
        {"unreadable", "123\nquorvel\nhost\n", {}},
        {"another host name", QByteArray::number(::getpid()) + "\nquorvel\nanother-host\n",
         QFile::ReadOwner | QFile::WriteOwner},
        {"a live process that is not a copy of ours",
         "1\ninit\n" + QSysInfo::machineHostName().toUtf8() + "\n", QFile::ReadOwner | QFile::WriteOwner},
        {"a process that ended",
         QByteArray::number(exited) + "\nquorvel\n" + QSysInfo::machineHostName().toUtf8(),
         QFile::ReadOwner | QFile::WriteOwner},
    };
    for (const auto& leftover : leftovers) {
        SCOPED_TRACE(leftover.name);
        write(lock, leftover.content);
        ASSERT_TRUE(QFile::setPermissions(lock, leftover.permissions));
        // Lives to the end of the loop body, so the permissions below are those of a lock in use,
        // and it is released before the next leftover is written.
        auto store = open();
        EXPECT_TRUE(runUntilDone(store->update(textItem(QStringLiteral("opened")))));
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(lock).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u); // it names the host: ours alone
    }
}

TEST_F(DataFolder, ALiveCopyInAnotherProcessKeepsTheFolder)
{
    // Two pipes set the order: the child reports on ready that it holds the lock, and the parent
    // tells it on release to end.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        LibraryLock held(folder.path());
        char byte = 1;
        [[maybe_unused]] const auto told = ::write(ready[1], &byte, 1);
        // Blocks with the lock held until the parent has tried to open the folder.
        [[maybe_unused]] const auto waited = ::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    // Waits for the child's byte; without it the parent could open the folder before the lock
    // exists.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(
        openingFailure(),
        QStringLiteral("Another copy of Quorvel is using this library. Quit it and open Quorvel again."));
    // The child then ends without unlocking and is reaped, so the last opening takes over the lock
    // of a dead process.
    ASSERT_EQ(::write(release[1], &byte, 1), 1);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(open());
}

TEST_F(DataFolder, AFullDiskAtStartIsNamedAsTheCause)
{
    // A folder on a tiny file system of its own, filled up: needs a user namespace, which most systems allow.
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Does not return: it sends the text and ends the child, so nothing after answer("skip")
        // runs.
        const auto answer = [&](const QByteArray& text) {
            [[maybe_unused]] const auto written = ::write(result[1], text.constData(), size_t(text.size()));
            ::_exit(0);
        };
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        // The new mount namespace keeps the small file system visible to the child alone, and it
        // goes away with the child.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            answer("skip");
        }
        const auto put = [](const char* file, const QByteArray& text) {
            QFile out(QString::fromLatin1(file));
            return out.open(QIODevice::WriteOnly) && out.write(text) == text.size();
        };
        // The order matters: Linux lets an unprivileged process write gid_map only after setgroups
        // is denied, and the mount needs the mapped root. "0 1000 1" would map root inside to user
        // 1000 outside, for one id.
        if (!put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1") ||
            ::mount("tmpfs", QFile::encodeName(folder.path()).constData(), "tmpfs", 0,
                    "size=64k,mode=0700") != 0) {
            answer("skip");
        }
        // Opened after the mount, so it lands on the small file system and not in the real folder.
        QFile filler(path(QStringLiteral("filler")));
        filler.open(QIODevice::WriteOnly);
        const QByteArray block(4096, 'x');
        // flush() hands the buffered bytes to the system, where the lack of space shows. 64k takes
        // at most 16 of these blocks.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        answer(thrownSentence([&] { LibraryFile file(folder.path(), diskKey); }).toUtf8());
    }
    ::close(result[1]);
    QByteArray sentence;
    char buffer[512];
    // Ends when read() returns 0, which needs every write end closed. That is why the parent
    // closes its own copy first; otherwise it would wait forever.
    for (ssize_t count; (count = ::read(result[0], buffer, sizeof buffer)) > 0;) {
        sentence.append(buffer, count);
    }
    ::waitpid(child, nullptr, 0);
    if (sentence == "skip") {
        GTEST_SKIP() << "no user namespaces here";
    }
    EXPECT_EQ(QString::fromUtf8(sentence),
              QStringLiteral("The disk that holds the library is full, so the library was not "
                             "opened. Free some space and open Quorvel again."));
}

TEST_F(DataFolder, ALibraryFileLargerThanAnyLibraryIsRefusedBeforeItIsRead)
{
    const QString library = path(QStringLiteral("vault.enc"));
    {
        // The block closes the file before the store looks at it. The qint64 factor keeps 4 GiB +
        // 1 = 4294967297 from overflowing an int.
        QFile sparse(library);
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(qint64(4) * 1024 * 1024 * 1024 + 1)); // no block of it on the disk
    }
    EXPECT_TRUE(openingFailure().startsWith(
        QStringLiteral("The library file could not be read. It has been left as it is. (Cannot read")));
    // The refused file keeps its full size: it was neither cut nor replaced.
    EXPECT_EQ(QFileInfo(library).size(), qint64(4) * 1024 * 1024 * 1024 + 1);
}

TEST_F(DataFolder, LeftoversOfAnInterruptedWriteGoAtStart)
{
    write(path(QStringLiteral(".vault.enc.tmp-Xy12ab")), "half a library");
    auto store = open();
    // The leftover's name begins with a dot, so without QDir::Hidden the list would be empty even
    // if the file were still there.
    EXPECT_EQ(QDir(folder.path()).entryList({QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden),
              QStringList());
}

TEST_F(DataFolder, RepairCopiesLastUntilTheNextSyncOrAWeek)
{
    const auto copy = [this](const QString& id, int daysOld) {
        const QString file = path(QStringLiteral("vault-before-repair-%1.enc").arg(id));
        write(file, "sealed library");
        QFile stamped(file);
        // ReadWrite, as WriteOnly would empty the file. The time is set after the content, because
        // writing would renew it.
        EXPECT_TRUE(stamped.open(QIODevice::ReadWrite));
        EXPECT_TRUE(stamped.setFileTime(QDateTime::currentDateTimeUtc().addDays(-daysOld),
                                        QFileDevice::FileModificationTime));
        return file;
    };
    // Eight days is past the week, so opening the store removes this copy; the six-day one must
    // wait for a sync.
    const QString old = copy(QStringLiteral("6F1B2C3D-0000-4000-8000-000000000008"), 8);
    const QString recent = copy(QStringLiteral("6F1B2C3D-0000-4000-8000-000000000006"), 6);

    FakeRelay relay;
    relay.start();
    const Pairing pairing = makePairing();
    relay.createRoom(pairing.token);
    auto store = open(fakeRelayTransport(relay), pairing);
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(recent));

    // One fault for one request: the first sync fails and must keep the copy, the second goes
    // through and removes it.
    relay.failNext(QStringLiteral("/v1/events"), FakeFault::status(500));
    EXPECT_FALSE(runUntilDone(store->sync(false), std::chrono::seconds(60)));
    EXPECT_TRUE(QFile::exists(recent)); // nothing confirmed yet
    EXPECT_TRUE(runUntilDone(store->sync(false), std::chrono::seconds(60)));
    EXPECT_FALSE(QFile::exists(recent));
    relay.stop();
}

} // namespace
} // namespace quorvel
