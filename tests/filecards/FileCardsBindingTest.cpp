/*
 * Checks what the store does when it is bound to another owner, or again to the same one. Every
 * owner has a cache file of its own, which is read after configure has returned, so the tests wait
 * for cards or a notice to appear instead of looking at once.
 */
#include "filecards/FileCardsTestSupport.h"

namespace quorvel {
namespace {

class FileCardBindingTest : public FileCardsTest {
protected:
    // Reads the cache file as it lies on disk, without opening the seal. A file that is not there
    // gives empty bytes.
    QByteArray cacheBytes(const QString& owner)
    {
        QFile file(FileCardCache(folder.filePath(QStringLiteral("data")), cacheKey).path(owner));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(FileCardBindingTest, SwitchingAccountsKeepsEveryOwnersCards)
{
    cards->capture({writeFile(QStringLiteral("first.txt"), "first account")}, signedIn(), false);
    waitIdle();
    // Idle means that the uploads have ended; settled also covers the saving, which the return to
    // this account depends on.
    runUntilDone(cards->settled(), limit);

    // Another account (on a relay of its own: no transfers) sees none of them and saves its own.
    const FileCardBinding second{QStringLiteral("account-2"), VaultCrypto::randomKey(), false};
    cards->capture({writeFile(QStringLiteral("second.txt"), "second account")}, second, false);
    // Capturing under another binding switches the owner inside the call, so the first account's
    // card is gone before anything is waited for.
    EXPECT_EQ(names(), (QStringList{"second.txt"}));
    waitIdle();
    runUntilDone(cards->settled(), limit);
    EXPECT_EQ(names(), (QStringList{"second.txt"}));

    cards->configure(signedIn());
    spinUntil([this] { return !cards->cards().isEmpty(); }, limit);
    EXPECT_EQ(names(), (QStringList{"first.txt"}));
    EXPECT_TRUE(only(QStringLiteral("first.txt")).transfer);
    cards->configure(second);
    spinUntil([this] { return !cards->cards().isEmpty(); }, limit);
    EXPECT_EQ(names(), (QStringList{"second.txt"}));
}

TEST_F(FileCardBindingTest, AnUnreadableCacheIsReportedAndNeverOverwritten)
{
    QDir().mkpath(folder.filePath(QStringLiteral("data")));
    const QString path = FileCardCache(folder.filePath(QStringLiteral("data")), cacheKey).path(account);
    writeFileIn(folder, QDir(folder.path()).relativeFilePath(path), "not sealed by us");
    const QString unreadable =
        QStringLiteral("Saved file cards could not be opened. The original cache is preserved.");

    cards->configure(signedIn());
    spinUntil([&] { return cards->notice() == unreadable; }, limit);
    // A new card would normally be saved to the cache, so this is what would replace the
    // unreadable file.
    cards->capture({writeFile(QStringLiteral("new.txt"), "new")}, signedIn(), false);
    waitIdle();
    runUntilDone(cards->settled(), limit);
    EXPECT_EQ(cacheBytes(account), QByteArray("not sealed by us"));

    // Only a new binding tries again.
    cards->setNotice(std::nullopt);
    // The signed-out binding in between is needed, because binding again to the current owner
    // would not load the cache anew.
    cards->configure(FileCardBinding{});
    cards->configure(signedIn());
    spinUntil([&] { return cards->notice() == unreadable; }, limit);
}

TEST_F(FileCardBindingTest, BindingAgainToTheSameOwnerKeepsWhatRuns)
{
    cards->capture({writeFile(QStringLiteral("big.bin"), patternBytes(9 * 1024 * 1024))}, signedIn(), false);
    // Waits until part of the file is sent, so that the second binding falls in the middle of the
    // upload.
    spinUntil([this] { return cards->cards().value(0).progress > 0; }, limit);
    cards->configure(signedIn());
    EXPECT_EQ(names(), (QStringList{"big.bin"}));
    waitIdle();
    EXPECT_TRUE(only(QStringLiteral("big.bin")).transfer);
    EXPECT_EQ(only(QStringLiteral("big.bin")).status, QStringLiteral("Uploaded · ready to download"));
}

} // namespace
} // namespace quorvel
