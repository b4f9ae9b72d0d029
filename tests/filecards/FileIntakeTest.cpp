/*
 * Hands files from a scripted provider to the card store and follows each one through type choice,
 * staging, upload and removal of the staged copy. A provider passed to capture turns into a card
 * whose status tells how reading went, and the staging folder is then listed to see which copies
 * remain. The provider answers at once or keeps the handler, so a test can look at the card, or
 * cancel it, while the file is still on its way. The staging root is set before any file is handed
 * over, which lets the tests find the copies.
 */
#include "filecards/FileCardsTestSupport.h"

#include "filecards/FileIntake.h"

#include <QDirIterator>

namespace quorvel {
namespace {

// A program handing over one file: it answers a load at once with what the test set, or holds the handler
// until the test delivers.
class FakeProvider : public ItemProvider {
public:
    QStringList types;
    std::optional<QString> name;
    std::optional<Item> item;    // the answer to an item load
    std::optional<QString> file; // the answer to a file load
    bool hold = false;           // keep the handler for deliver()
    // Set by the function that loadFile() returns, so it shows that the store asked the provider
    // to stop loading.
    bool stopped = false;
    // Empty until a load arrives while hold is set. Tests spin until it is filled before they call
    // deliver(), which calls it without a check.
    FileHandler held;

    QStringList typeIdentifiers() const override { return types; }
    std::optional<QString> suggestedName() const override { return name; }
    // The answer comes before this call returns and carries no error, so an unset item reaches the
    // store as an empty result, not as a failure.
    void loadItem(const QString&, ItemHandler done) override { done(item, nullptr); }
    std::function<void()> loadFile(const QString&, FileHandler done) override
    {
        if (hold) {
            held = std::move(done);
        } else {
            done(file, nullptr);
        }
        // Stopping only sets the flag and keeps the handler, so a test can still deliver a file
        // after cancelling. The function captures this, so the provider has to outlive it.
        return [this] { stopped = true; };
    }
    void deliver(const QString& path) { held(path, nullptr); }
};

class FileIntakeTest : public FileCardsTest {
protected:
    void SetUp() override
    {
        FileCardsTest::SetUp();
        root = folder.filePath(QStringLiteral("staging"));
        QDir().mkpath(root);
        cards->setStagingRoot(root);
    }

    std::shared_ptr<FakeProvider> provider(QStringList types, std::optional<QString> name)
    {
        auto made = std::make_shared<FakeProvider>();
        made->types = std::move(types);
        made->name = std::move(name);
        return made;
    }
    void hand(const std::shared_ptr<FakeProvider>& given, const FileCardBinding& binding)
    {
        cards->capture(QList<std::shared_ptr<ItemProvider>>{given}, binding, false);
    }
    // Every file left in the staging folder.
    QStringList staged() const
    {
        QStringList files;
        // The search goes into subfolders, so a copy counts wherever it sits below the root, while
        // an empty folder left behind does not.
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files.append(it.next());
        }
        return files;
    }

    QString root;
};

TEST(FileIntakeTypeTest, ChoosesTheFileAndSkipsPicturesTextsAndLinks)
{
    struct Case {
        QStringList types;
        std::optional<QString> chosen;
    };
    // A specific file type wins beside a picture, but the generic application/octet-stream is
    // taken only when it stands alone: next to image/png or text/plain it yields nothing. An
    // unknown type is passed over for a known one, and text/uri-list is chosen over text/plain.
    const Case cases[] = {
        {{"image/png"}, std::nullopt},
        {{"image/png", "application/octet-stream"}, std::nullopt},
        {{"application/pdf", "image/png"}, QStringLiteral("application/pdf")},
        {{"application/x-not-a-known-type", "application/zip"}, QStringLiteral("application/zip")},
        {{"text/plain", "text/uri-list"}, QStringLiteral("text/uri-list")},
        {{"text/x-moz-url"}, std::nullopt},
        {{"application/octet-stream"}, QStringLiteral("application/octet-stream")},
        {{"text/plain", "application/octet-stream"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileIntake::fileType(c.types), c.chosen) << c.types.join(u',').toStdString();
    }
}

TEST_F(FileIntakeTest, AHandedOverFileIsStagedUploadedAndItsCopyDeleted)
{
    auto given = provider({"application/pdf", "image/png"}, QStringLiteral("Report"));
    // Holding the answer keeps the card in its reading state, so its first name, status and busy
    // flag can be checked before any file exists.
    given->hold = true;
    hand(given, signedIn());
    EXPECT_EQ(names(), (QStringList{"Report"}));
    EXPECT_EQ(cards->cards().value(0).status, QStringLiteral("Reading document…"));
    EXPECT_TRUE(cards->cards().value(0).busy);

    spinUntil([&] { return bool(given->held); }, limit);
    given->deliver(writeFile(QStringLiteral("source.pdf"), "pdf bytes"));
    // The suggested name has no extension, so the card starts as "Report" and becomes "Report.pdf"
    // after delivery. The lookup by name further down depends on that change having happened.
    spinUntil([&] { return cards->cards().value(0).name == QStringLiteral("Report.pdf"); }, limit);
    waitIdle();
    const FileCard card = only(QStringLiteral("Report.pdf"));
    ASSERT_TRUE(card.transfer);
    EXPECT_EQ(card.transfer->name, QStringLiteral("Report.pdf"));
    EXPECT_TRUE(staged().isEmpty()) << staged().join(u' ').toStdString();
}

TEST_F(FileIntakeTest, WhatCannotBeStagedSaysWhyAndLeavesNothingBehind)
{
    const QString empty = writeFile(QStringLiteral("empty.bin"), {});
    struct Case {
        const char* name;
        std::shared_ptr<FakeProvider> given;
        QString status;
    };
    auto webLink = provider({"text/uri-list"}, std::nullopt);
    webLink->item = QUrl(QStringLiteral("https://example.com/file.pdf"));
    auto noFile = provider({"application/pdf"}, QStringLiteral("a.pdf"));
    auto emptyFile = provider({"application/pdf"}, QStringLiteral("a.pdf"));
    emptyFile->file = empty;
    auto folderGiven = provider({"text/uri-list"}, std::nullopt);
    // This item is an encoded file URL, while the web link above is a QUrl, so the cases cover
    // both forms of a link.
    folderGiven->item = QUrl::fromLocalFile(folder.path()).toEncoded();
    const QList<Case> cases = {
        {"a web link", webLink, "Copy a readable file from Files or use Share to Quorvel"},
        {"no file", noFile, "The document provider did not supply a file"},
        {"an empty file", emptyFile, "Choose a regular file up to 100 MB. Compress folders first."},
        {"a folder", folderGiven, "Choose a regular file up to 100 MB. Compress folders first."},
    };
    for (const Case& c : cases) {
        hand(c.given, signedIn());
        waitIdle();
        // The newest card stands first, so index 0 is the card of the case just handed over, even
        // though the earlier cards stay in the list.
        EXPECT_EQ(cards->cards().value(0).status, c.status) << c.name;
        EXPECT_FALSE(cards->cards().value(0).source) << c.name;
    }
    // The last case, the folder, came without a suggested name, so its card shows the fallback
    // name.
    EXPECT_EQ(cards->cards().value(0).name, QStringLiteral("Copied document"));
    EXPECT_TRUE(staged().isEmpty());

    // A provider that offers only a picture makes no card.
    hand(provider({"image/png"}, QStringLiteral("photo.png")), signedIn());
    EXPECT_EQ(cards->cards().size(), cases.size());
}

TEST_F(FileIntakeTest, CancellingWhileTheProviderLoadsDropsTheLateFile)
{
    auto given = provider({"application/pdf"}, QStringLiteral("late.pdf"));
    given->hold = true;
    hand(given, signedIn());
    const QString id = cards->cards().value(0).id;
    // Cancelling before the handler has arrived would leave nothing to deliver late, so the test
    // waits for it first.
    spinUntil([&] { return bool(given->held); }, limit);
    cards->cancel(id);
    waitIdle();
    EXPECT_EQ(only(QStringLiteral("late.pdf")).status,
              QStringLiteral("Reading cancelled. Copy the file again to retry."));
    EXPECT_TRUE(given->stopped);
    given->deliver(writeFile(QStringLiteral("late.pdf"), "arrives after all"));
    EXPECT_TRUE(staged().isEmpty());
    EXPECT_FALSE(only(QStringLiteral("late.pdf")).source);
}

TEST_F(FileIntakeTest, AStagedCopyGoesWithItsCard)
{
    auto given = provider({"application/pdf"}, QStringLiteral("kept.pdf"));
    given->file = writeFile(QStringLiteral("kept.pdf"), "bytes");
    hand(given, FileCardBinding{}); // signed out: staged, but not sent
    waitIdle();
    EXPECT_EQ(only(QStringLiteral("kept.pdf")).status,
              QStringLiteral("Sign in through Settings to send this file."));
    // An assertion that stops the test, because first() must not be called on an empty list.
    ASSERT_EQ(staged().size(), 1);
    EXPECT_TRUE(staged().first().startsWith(root));
    EXPECT_EQ(readAll(staged().first()), QByteArray("bytes"));
    // The copy is looked for straight after this call, so removing the card has to delete its file
    // before returning.
    cards->remove(only(QStringLiteral("kept.pdf")).id);
    EXPECT_TRUE(staged().isEmpty());
}

} // namespace
} // namespace quorvel
