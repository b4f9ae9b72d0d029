// What the store does with the data folder itself: one store at a time, only regular files read, no
// leftovers of interrupted writes, and repair copies that do not outlive their purpose.

#include "StoreTestSupport.h"

#include "support/ThrownSentence.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel {
namespace {

class DataFolder : public ::testing::Test {
protected:
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }

    std::unique_ptr<ClipboardStore> open(RelayTransport transport = nullptr,
                                         std::optional<Pairing> pairing = std::nullopt)
    {
        return std::make_unique<ClipboardStore>(folder.path(), diskKey, pairing, nullptr, transport);
    }

    QString openingFailure()
    {
        return thrownSentence([&] { open(); });
    }

    static QByteArray contentOf(const QString& file)
    {
        QFile input(file);
        return input.open(QIODevice::ReadOnly) ? input.readAll() : QByteArray();
    }

    static void write(const QString& file, const QByteArray& bytes)
    {
        QFile output(file);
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
    const QByteArray written = contentOf(path(QStringLiteral("vault.enc")));

    EXPECT_EQ(
        openingFailure(),
        QStringLiteral("Another copy of Quorvel is using this library. Quit it and open Quorvel again."));
    EXPECT_EQ(contentOf(path(QStringLiteral("vault.enc"))), written);
    ASSERT_TRUE(runUntilDone(first->update(textItem(QStringLiteral("still writing")))));

    first.reset();
    auto second = open();
    EXPECT_EQ(second->clips().size(), 2);
}

TEST_F(DataFolder, TheLockOfAProcessThatDiedIsTakenOver)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QLockFile lock(path(QStringLiteral("vault.lock")));
        ::_exit(lock.tryLock(0) ? 0 : 1); // ends without releasing the lock, as a crash would
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFile::exists(path(QStringLiteral("vault.lock"))));

    auto store = open();
    EXPECT_TRUE(runUntilDone(store->update(textItem(QStringLiteral("after the crash")))));
}

TEST_F(DataFolder, ALibraryFileThatIsNotARegularFileIsRefusedAndLeftAlone)
{
    const QString library = path(QStringLiteral("vault.enc"));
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
        EXPECT_TRUE(left.isSymLink() || left.isDir() || !left.isFile());
        EXPECT_FALSE(QFileInfo::exists(target) && contentOf(target) != "someone else's");
        QFile::remove(target);
        if (!QFile::remove(library)) {
            ASSERT_TRUE(QDir().rmdir(library));
        }
    }
}

TEST_F(DataFolder, LeftoversOfAnInterruptedWriteGoAtStart)
{
    write(path(QStringLiteral(".vault.enc.tmp-Xy12ab")), "half a library");
    auto store = open();
    EXPECT_EQ(QDir(folder.path()).entryList({QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden),
              QStringList());
}

TEST_F(DataFolder, RepairCopiesLastUntilTheNextSyncOrAWeek)
{
    const auto copy = [this](const QString& id, int daysOld) {
        const QString file = path(QStringLiteral("vault-before-repair-%1.enc").arg(id));
        write(file, "sealed library");
        QFile stamped(file);
        EXPECT_TRUE(stamped.open(QIODevice::ReadWrite));
        EXPECT_TRUE(stamped.setFileTime(QDateTime::currentDateTimeUtc().addDays(-daysOld),
                                        QFileDevice::FileModificationTime));
        return file;
    };
    const QString old = copy(QStringLiteral("6F1B2C3D-0000-4000-8000-000000000008"), 8);
    const QString recent = copy(QStringLiteral("6F1B2C3D-0000-4000-8000-000000000006"), 6);

    FakeRelay relay;
    relay.start();
    const Pairing pairing = makePairing();
    relay.createRoom(pairing.token);
    auto store = open(fakeRelayTransport(relay), pairing);
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(recent));

    relay.failNext(QStringLiteral("/v1/events"), FakeFault::status(500));
    EXPECT_FALSE(runUntilDone(store->sync(false), std::chrono::seconds(60)));
    EXPECT_TRUE(QFile::exists(recent)); // nothing confirmed yet
    EXPECT_TRUE(runUntilDone(store->sync(false), std::chrono::seconds(60)));
    EXPECT_FALSE(QFile::exists(recent));
    relay.stop();
}

} // namespace
} // namespace quorvel
