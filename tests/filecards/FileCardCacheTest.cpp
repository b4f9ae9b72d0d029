/*
 * Checks that the card cache keeps one sealed file per owner, skips outdated snapshots and refuses
 * damaged or unusual files. Cards go through save() into a sealed envelope in a temporary folder
 * and come back through load(), while tests also read or plant raw files at cache.path(). Planted
 * files are sealed with the cache's own key, so their content or kind decides the outcome. A
 * missing file or another owner's envelope gives an empty list; damage gives an exception.
 */
#include "filecards/FileCardCache.h"

#include "platform/MemorySecretStore.h"
#include "records/SecureStorage.h"
#include "records/VaultCrypto.h"
#include "support/RunTask.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sys/stat.h>

namespace quorvel {
namespace {

FileCard namedCard(const QString& name)
{
    FileCard card;
    card.name = name;
    card.source = QStringLiteral("/home/someone/My Files/") + name;
    card.size = 42;
    return card;
}

// An empty result means that the step threw nothing. Exceptions not derived from std::exception
// pass through and fail the test.
QString failureOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& failure) {
        return errorSentence(failure);
    }
    return {};
}

class FileCardCacheTest : public ::testing::Test {
protected:
    // Members are initialized in this order, and the cache takes the folder's path and the key, so
    // both must come before it. The folder deletes itself and its files after each test.
    QTemporaryDir folder;
    QString key = VaultCrypto::randomKey();
    FileCardCache cache{folder.path(), key};

    QByteArray fileOf(const QString& owner)
    {
        QFile file(cache.path(owner));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Seals with the cache's key and id, so an intact file gets past the seal. The tail goes after
    // the sealed text, outside the seal.
    void writeSealed(const QString& owner, const QByteArray& plain, const QByteArray& tail = {})
    {
        QFile file(cache.path(owner));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(VaultCrypto::seal(plain, key, FileCardCache::sealID).toUtf8() + tail);
    }
};

TEST_F(FileCardCacheTest, WritesOnlySnapshotsNewerThanTheNewestWritten)
{
    struct Step {
        quint64 version;
        bool written;
    };
    // 2^63 would turn negative as a signed 64-bit number, so the last three steps need an unsigned
    // comparison: after 8, 2^63 is newer, 2^63 - 1 is not, and 2^63 + 1 is again. Version 0 is
    // refused because the newest starts at 0 and an equal version is not newer.
    const quint64 huge = quint64(1) << 63;
    const QList<Step> steps = {{0, false}, {1, true},    {7, true},         {5, false},      {7, false},
                               {8, true},  {huge, true}, {huge - 1, false}, {huge + 1, true}};
    int round = 0;
    for (const Step& step : steps) {
        const QList<FileCard> cards{namedCard(QStringLiteral("round-%1.txt").arg(round++))};
        const QByteArray before = fileOf(QStringLiteral("local"));
        cache.save(cards, QStringLiteral("local"), step.version);
        EXPECT_EQ(fileOf(QStringLiteral("local")) != before, step.written) << step.version;
        if (step.written) {
            EXPECT_EQ(cache.latest(), step.version);
            EXPECT_EQ(cache.load(QStringLiteral("local")).value(0).name, cards[0].name);
        }
    }
}

// A failed save must not use up its version: all three attempts use 3, and the last is accepted
// because latest() stayed at 0. prepareKey() runs again after each change in the secret store so
// that the next save sees its outcome.
TEST_F(FileCardCacheTest, AFailedSaveKeepsTheFileAndTheVersion)
{
    auto secrets = std::make_shared<MemorySecretStore>();
    FileCardCache diskKeyed(folder.path(), std::nullopt, secrets);
    runUntilDone(diskKeyed.prepareKey());
    EXPECT_EQ(
        failureOf([&] { diskKeyed.save({namedCard(QStringLiteral("a"))}, QStringLiteral("local"), 3); }),
        QStringLiteral("Local encryption key is unavailable"));
    EXPECT_EQ(diskKeyed.latest(), 0u);
    EXPECT_FALSE(QFile::exists(diskKeyed.path(QStringLiteral("local"))));
    secrets->store(QStringLiteral("diskKey"), key);
    secrets->setReadFailure(5); // a keyring that cannot be read is its own failure, not a missing key
    runUntilDone(diskKeyed.prepareKey());
    EXPECT_EQ(
        failureOf([&] { diskKeyed.save({namedCard(QStringLiteral("a"))}, QStringLiteral("local"), 3); }),
        QStringLiteral("Secret storage unavailable (5)"));
    secrets->setReadFailure(std::nullopt);
    runUntilDone(diskKeyed.prepareKey());
    diskKeyed.save({namedCard(QStringLiteral("a"))}, QStringLiteral("local"), 3);
    EXPECT_EQ(diskKeyed.latest(), 3u);
    // The fixture's cache is a separate object with the same folder and key, so reading the card
    // here shows that the file was sealed with the stored key.
    EXPECT_EQ(cache.load(QStringLiteral("local")).size(), 1);
}

TEST_F(FileCardCacheTest, EachOwnerKeepsItsOwnFile)
{
    cache.save({namedCard(QStringLiteral("mine.txt"))}, QStringLiteral("local"), 1);
    cache.save({namedCard(QStringLiteral("account.txt"))}, QStringLiteral("account-1"), 2);
    EXPECT_NE(cache.path(QStringLiteral("local")), cache.path(QStringLiteral("account-1")));
    EXPECT_FALSE(cache.path(QStringLiteral("account-1")).contains(QStringLiteral("account-1")));
    EXPECT_EQ(cache.load(QStringLiteral("local")).value(0).name, QStringLiteral("mine.txt"));
    EXPECT_EQ(cache.load(QStringLiteral("account-1")).value(0).name, QStringLiteral("account.txt"));
    EXPECT_TRUE(cache.load(QStringLiteral("account-2")).isEmpty());

    // A file moved under another owner's name holds that owner's envelope: it yields nothing.
    QFile::remove(cache.path(QStringLiteral("account-2")));
    // QFile::copy does not overwrite, hence the removal before it. The copy opens with the shared
    // key, so only the owner named in the envelope gives it away.
    QFile::copy(cache.path(QStringLiteral("local")), cache.path(QStringLiteral("account-2")));
    EXPECT_TRUE(cache.load(QStringLiteral("account-2")).isEmpty());
}

TEST_F(FileCardCacheTest, RoundTripsEveryFieldAndPausesBusyCards)
{
    FileCard busy = namedCard(QStringLiteral("busy.bin"));
    busy.busy = true;
    busy.progress = 0.5;
    busy.pendingUploadID = QStringLiteral("pending-1");
    busy.status = QStringLiteral("Synced · encrypted");
    FileCard syncedWithoutTransfer = namedCard(QStringLiteral("plain.txt"));
    syncedWithoutTransfer.status = QStringLiteral("Synced · encrypted");
    syncedWithoutTransfer.uploadedID = QStringLiteral("up-1");
    FileCard bare = namedCard(QStringLiteral("bare"));
    bare.source.reset();

    cache.save({busy, syncedWithoutTransfer, bare}, QStringLiteral("local"), 1);
    const QList<FileCard> loaded = cache.load(QStringLiteral("local"));
    ASSERT_EQ(loaded.size(), 3);

    EXPECT_FALSE(loaded[0].busy);
    // Loading a busy card makes it idle and replaces even its "Synced" status, while progress and
    // pendingUploadID survive.
    EXPECT_EQ(loaded[0].status, FileCardCache::pausedStatus);
    EXPECT_EQ(loaded[0].progress, 0.5);
    EXPECT_EQ(loaded[0].pendingUploadID, busy.pendingUploadID);
    EXPECT_EQ(loaded[0].source, busy.source);
    EXPECT_EQ(loaded[0].created, busy.created);

    EXPECT_EQ(loaded[1].status, QStringLiteral("Synced · encrypted"));
    EXPECT_EQ(loaded[1].uploadedID, QStringLiteral("up-1"));
    EXPECT_EQ(loaded[2].source, std::nullopt);
    EXPECT_EQ(loaded[2].transfer, std::nullopt);
    EXPECT_EQ(loaded[2].pendingUploadID, std::nullopt);
}

TEST_F(FileCardCacheTest, DamagedFilesFailAndStayUntouched)
{
    const QByteArray cardWithoutBusy =
        R"({"owner":"local","cards":[{"id":"a","name":"n","size":1,"created":1,"status":"s","progress":0}]})";
    const QByteArray goodEnvelope = R"({"owner":"local","cards":[]})";
    struct Case {
        const char* name;
        QByteArray plain;
        QByteArray tail;
    };
    const QList<Case> cases = {{"trailing line break", goodEnvelope, "\n"},
                               {"card without busy", cardWithoutBusy, {}},
                               {"not an envelope", "[1,2]", {}}};
    for (const Case& damaged : cases) {
        writeSealed(QStringLiteral("local"), damaged.plain, damaged.tail);
        const QByteArray before = fileOf(QStringLiteral("local"));
        EXPECT_FALSE(failureOf([&] { cache.load(QStringLiteral("local")); }).isEmpty()) << damaged.name;
        EXPECT_EQ(fileOf(QStringLiteral("local")), before) << damaged.name;
    }
    // The damage of the first row again, now with its exact message: one byte after the sealed
    // text invalidates the payload, although the envelope inside is good.
    writeSealed(QStringLiteral("local"), goodEnvelope, "\n");
    EXPECT_EQ(failureOf([&] { cache.load(QStringLiteral("local")); }),
              QStringLiteral("Invalid encrypted payload"));
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

// The cache file gets the data folder's rules: written 0600 in place of whatever entry holds its name, read
// only when it is a regular file of a bounded size, never through a link, never waiting on a pipe.
TEST_F(FileCardCacheTest, TheFileIsPrivateAndOnlyARegularFileOfBoundedSizeIsRead)
{
    const QString owner = QStringLiteral("local");
    const QString path = cache.path(owner);
    const QByteArray path8 = QFile::encodeName(path);

    // A link to a file of the user's: the save replaces the link and leaves the user's file alone.
    const QString users = folder.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(users);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("mine");
    }
    ASSERT_TRUE(QFile::link(users, path));
    cache.save({namedCard(QStringLiteral("a.txt"))}, owner, 1);
    QFile usersFile(users);
    ASSERT_TRUE(usersFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(usersFile.readAll(), QByteArray("mine"));
    struct stat status {};
    // lstat does not follow links, so S_ISREG proves that a file replaced the link; stat would
    // describe the link's target.
    ASSERT_EQ(::lstat(path8.constData(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(cache.load(owner).size(), 1);
    // The loop below removes the cache file each time. This copy gives the link case valid
    // content, so only the link can make load() fail.
    ASSERT_TRUE(QFile::copy(path, path + QStringLiteral(".kept")));

    struct Entry {
        const char* name;
        std::function<void()> make;
    };
    const Entry entries[] = {
        {"a link to a sealed file elsewhere",
         [&] {
             const QString elsewhere = folder.filePath(QStringLiteral("elsewhere.enc"));
             QFile::remove(elsewhere);
             ASSERT_TRUE(QFile::copy(path + QStringLiteral(".kept"), elsewhere));
             ASSERT_TRUE(QFile::link(elsewhere, path));
         }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(path8.constData(), 0600), 0); }},
        {"a link to a device", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); }},
        {"a file beyond the bound",
         [&] {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             ASSERT_TRUE(file.resize(qint64(1) << 30)); // sparse
         }},
    };
    // load() must fail without hanging: opening a pipe that has no writer can block, and /dev/zero
    // never ends. If make() could not plant its entry, load() would find no file and return an
    // empty list, so the check would fail then too.
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        QFile::remove(path);
        entry.make();
        EXPECT_FALSE(failureOf([&] { cache.load(owner); }).isEmpty());
    }
}

} // namespace
} // namespace quorvel
