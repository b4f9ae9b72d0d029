// The text-recognition pass over history images, with a recogniser that answers from a table.

#include "StoreTestSupport.h"

#include "platform/Preferences.h"
#include "platform/TextRecognizer.h"
#include "records/AppPreferences.h"

#include <QStandardPaths>
#include <gtest/gtest.h>
#include <mutex>

namespace quorvel {
namespace {

class TableRecognizer : public TextRecognizer {
public:
    std::optional<QString> recognize(const QString& image) override
    {
        std::lock_guard guard(m_mutex);
        ++calls;
        if (image == QLatin1String("ZmFpbA==")) {
            return std::nullopt; // recognition reported an error
        }
        return QStringLiteral("text of ") + image;
    }
    std::mutex m_mutex;
    int calls = 0;
};

class ImageText : public ::testing::Test {
protected:
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        openPreferences()->remove(AppPreferences::imageSearch);
        Services services;
        services.textRecognizer = recognizer;
        services.preferences = [] { return openPreferences(); };
        store = std::make_unique<ClipboardStore>(folder.path(), VaultCrypto::randomKey(), std::nullopt,
                                                 nullptr, nullptr, services);
    }
    void TearDown() override { openPreferences()->remove(AppPreferences::imageSearch); }

    Clip image(const QString& base64)
    {
        Clip item = textItem(QStringLiteral("Copied image"));
        item.image = base64;
        item.modified = 1234;
        EXPECT_TRUE(runUntilDone(store->update(item)));
        return item;
    }
    std::optional<Clip> stored(const QString& id) const
    {
        for (const Clip& clip : store->clips()) {
            if (clip.id == id) {
                return clip;
            }
        }
        return std::nullopt;
    }

    QTemporaryDir folder;
    std::shared_ptr<TableRecognizer> recognizer = std::make_shared<TableRecognizer>();
    std::unique_ptr<ClipboardStore> store;
};

TEST_F(ImageText, RecognisedTextIsStoredOnceAndErrorsAreRetried)
{
    const Clip first = image(QStringLiteral("aW1hZ2U="));
    const Clip failing = image(QStringLiteral("ZmFpbA=="));
    ASSERT_TRUE(runUntilDone(store->update(textItem(QStringLiteral("plain text")))));
    runUntilDone(store->indexImages());

    EXPECT_EQ(stored(first.id)->indexedText, QStringLiteral("text of aW1hZ2U="));
    EXPECT_EQ(stored(first.id)->modified, 1234); // recognition is not an edit of the item
    EXPECT_FALSE(stored(failing.id)->indexedText.has_value());
    EXPECT_EQ(recognizer->calls, 2);

    runUntilDone(store->indexImages()); // only the failed one is tried again
    EXPECT_EQ(recognizer->calls, 3);
}

TEST_F(ImageText, NothingRunsWhenSwitchedOffOrPaused)
{
    image(QStringLiteral("aW1hZ2U="));
    openPreferences()->setValue(AppPreferences::imageSearch, false);
    runUntilDone(store->indexImages());
    openPreferences()->remove(AppPreferences::imageSearch);
    store->setPaused(true);
    runUntilDone(store->indexImages());
    EXPECT_EQ(recognizer->calls, 0);
    EXPECT_FALSE(store->clips().first().indexedText.has_value());
}

TEST_F(ImageText, AReplacedImageDropsTheResult)
{
    Clip item = image(QStringLiteral("b2xk"));
    auto pass = store->indexImages();
    auto handle = spawn([](Task<void> run) -> Task<void> { co_await std::move(run); }(std::move(pass)));
    QCoreApplication::processEvents(); // the pass has started its recognition
    item.image = QStringLiteral("bmV3");
    ASSERT_TRUE(runUntilDone(store->update(item)));
    runUntilDone(handle.wait());
    EXPECT_NE(stored(item.id)->indexedText, QStringLiteral("text of b2xk"));
}

} // namespace
} // namespace quorvel
