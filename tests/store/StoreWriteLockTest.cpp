// Library changes are written off the main thread, one at a time, in the order they were started.

#include "store/StoreTestSupport.h"
#include "store/VaultTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

class StoreWriteLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        store = openStore(folder.path(), diskKey, std::nullopt);
    }
    void TearDown() override
    {
        if (store) {
            runUntilDone(store.parts().library().awaitWrites());
            waitUntilIdle(*store);
        }
    }

    // Where a change is written: the library's journal.
    QString file() const { return QDir(folder.path()).filePath(QStringLiteral("vault.journal")); }
    TestStore reopen() { return openStore(folder.path(), diskKey, std::nullopt); }
    bool holds(const Snapshot& library, const QString& id) const
    {
        return std::any_of(library.clips.cbegin(), library.clips.cend(),
                           [&](const Clip& record) { return record.id == id; });
    }

    QTemporaryDir folder;
    QString diskKey = VaultCrypto::randomKey();
    TestStore store;
};

TEST_F(StoreWriteLock, BackToBackChangesLandInOrderAndAFailedSecondWriteTakesBackOnlyItself)
{
    const Clip first = textItem(QStringLiteral("first"));
    const Clip second = textItem(QStringLiteral("second"));
    // Once the first change is published, the file's place becomes a folder: the second write fails.
    QObject::connect(&store.parts().library(), &Library::clipsChanged, store.get(), [&] {
        if (store->clips().size() == 1 && !QFileInfo(file()).isDir()) {
            ASSERT_TRUE(QFile::rename(file(), file() + QStringLiteral(".saved")));
            ASSERT_TRUE(QDir().mkdir(file()));
        }
    });
    const auto firstWrite = startTask(store->update(first));
    const auto secondWrite = startTask(store->update(second));
    spinUntil([&] { return firstWrite->isSet() && secondWrite->isSet(); });

    EXPECT_TRUE(firstWrite->take());
    EXPECT_FALSE(secondWrite->take());
    EXPECT_TRUE(store->error().has_value());
    EXPECT_EQ(textsOf(store->clips()), QStringList{QStringLiteral("first")});
    EXPECT_FALSE(holds(store->snapshot(), second.id));

    ASSERT_TRUE(QDir().rmdir(file()));
    ASSERT_TRUE(QFile::rename(file() + QStringLiteral(".saved"), file()));
    store.reset();
    EXPECT_EQ(textsOf(reopen()->clips()), QStringList{QStringLiteral("first")});
}

TEST_F(StoreWriteLock, AChangeWaitsWhileASyncMergeHoldsTheLibrary)
{
    auto guard = std::make_optional(runUntilDone(ClipboardStoreTestAccess::lockWrites(*store)));
    const Clip item = textItem(QStringLiteral("waits"));
    const auto write = startTask(store->update(item));
    for (int turn = 0; turn < 20; ++turn) {
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(write->isSet());
    EXPECT_FALSE(holds(store->snapshot(), item.id)) << "applied before the merge was on disk";
    EXPECT_FALSE(QFile::exists(file()));

    guard.reset();
    spinUntil([&] { return write->isSet(); });
    EXPECT_TRUE(write->take());
    EXPECT_EQ(textsOf(store->clips()), QStringList{QStringLiteral("waits")});
}

TEST_F(StoreWriteLock, TheEventLoopTurnsWhileALargeCheckpointIsWritten)
{
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(runUntilDone(store->update(textItem(QString(4'000'000, QLatin1Char('a' + i))))));
    }
    const Clip edit = textItem(QStringLiteral("small edit"));
    const auto write = startTask(store->update(edit));
    // A turn that finds the change applied in memory but not yet finished came while the checkpoint was
    // being written.
    bool turnedDuringWrite = false;
    QTimer turns;
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        turnedDuringWrite = turnedDuringWrite || (holds(store->snapshot(), edit.id) && !write->isSet());
    });
    turns.start();
    spinUntil([&] { return write->isSet(); });
    EXPECT_TRUE(write->take());
    EXPECT_TRUE(turnedDuringWrite);
}

TEST_F(StoreWriteLock, AStoreDestroyedWhileItWritesLeavesItsFolderToTheNextStore)
{
    const Clip item = textItem(QStringLiteral("in flight"));
    const auto write = startTask(store->update(item));
    spinUntil([&] { return holds(store->snapshot(), item.id); }); // applied, its checkpoint being written
    store.reset();
    spinUntil([&] { return write->isSet(); });
    EXPECT_FALSE(write->take());

    // The folder's lock went with the store's last write; the file holds either state, whole.
    const auto next = reopen();
    EXPECT_TRUE(next->storageReady());
    EXPECT_LE(next->clips().size(), 1);
}

} // namespace
} // namespace quorvel
