// The text-recognition pass over history images, with a recogniser that answers from a table.

#include "StoreTestSupport.h"

#include "platform/PowerState.h"
#include "platform/Preferences.h"
#include "platform/TextRecognizer.h"
#include "records/AppPreferences.h"
#include "store/ImageTextPass.h"
#include "store/Library.h"
#include "store/LibraryTransaction.h"
#include "store/LibraryWriter.h"

#include <algorithm>
#include <condition_variable>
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
    void SetUp() override { makeStore(recognizer, nullptr); }
    void makeStore(std::shared_ptr<TextRecognizer> textRecognizer, std::shared_ptr<PowerState> powerState)
    {
        Services services;
        services.textRecognizer = std::move(textRecognizer);
        services.powerState = std::move(powerState);
        services.preferences = preferences;
        store = openStore(folder.path(), VaultCrypto::randomKey(), std::nullopt, nullptr, services);
    }

    Clip image(const QString& base64)
    {
        Clip item = textItem(QStringLiteral("Copied image"));
        item.image() = base64;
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
    std::shared_ptr<Preferences> preferences = Preferences::inMemory();
    std::shared_ptr<TableRecognizer> recognizer = std::make_shared<TableRecognizer>();
    TestStore store;
};

TEST_F(ImageText, RecognisedTextIsStoredOnceAndErrorsAreRetried)
{
    const Clip first = image(QStringLiteral("aW1hZ2U="));
    const Clip failing = image(QStringLiteral("ZmFpbA=="));
    ASSERT_TRUE(runUntilDone(store->update(textItem(QStringLiteral("plain text")))));
    runUntilDone(store->indexImages());

    EXPECT_EQ(stored(first.id)->indexedText(), QStringLiteral("text of aW1hZ2U="));
    EXPECT_EQ(stored(first.id)->modified, 1234); // recognition is not an edit of the item
    EXPECT_FALSE(stored(failing.id)->indexedText().has_value());
    EXPECT_EQ(recognizer->calls, 2);

    runUntilDone(store->indexImages()); // only the failed one is tried again
    EXPECT_EQ(recognizer->calls, 3);
}

TEST_F(ImageText, NothingRunsWhenSwitchedOffOrPaused)
{
    image(QStringLiteral("aW1hZ2U="));
    preferences->write(AppPreferences::imageSearch, false);
    runUntilDone(store->indexImages());
    preferences->remove(AppPreferences::imageSearch);
    store->setPaused(true);
    runUntilDone(store->indexImages());
    EXPECT_EQ(recognizer->calls, 0);
    EXPECT_FALSE(store->clips().first().indexedText().has_value());
}

TEST_F(ImageText, AReplacedImageDropsTheResult)
{
    Clip item = image(QStringLiteral("b2xk"));
    auto pass = store->indexImages();
    auto handle = spawn([](Task<void> run) -> Task<void> { co_await std::move(run); }(std::move(pass)));
    QCoreApplication::processEvents(); // the pass has started its recognition
    item.image() = QStringLiteral("bmV3");
    ASSERT_TRUE(runUntilDone(store->update(item)));
    runUntilDone(handle.wait());
    EXPECT_NE(stored(item.id)->indexedText(), QStringLiteral("text of b2xk"));
}

// A power state the test switches by hand; counts how often it is asked.
class SwitchedPowerState : public PowerState {
public:
    Task<bool> isLowPowerMode() override
    {
        ++asked;
        return [](bool low) -> Task<bool> { co_return low; }(low);
    }
    void set(bool value)
    {
        low = value;
        emit lowPowerModeChanged(value);
    }
    bool low = false;
    int asked = 0;
};

// Holds each recognition until the test lets it through, so that the test can act while an image is read.
class GatedRecognizer : public TextRecognizer {
public:
    ~GatedRecognizer() override { open(); }
    std::optional<QString> recognize(const QString& image) override
    {
        std::unique_lock lock(m_mutex);
        ++m_started;
        m_changed.wait(lock, [&] { return m_allowed > 0; });
        --m_allowed;
        return QStringLiteral("text of ") + image;
    }
    void allow(int count)
    {
        const std::lock_guard lock(m_mutex);
        m_allowed += count;
        m_changed.notify_all();
    }
    void open() { allow(1000); }
    int started()
    {
        const std::lock_guard lock(m_mutex);
        return m_started;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_allowed = 0;
    int m_started = 0;
};

class ImageTextPower : public ImageText {
protected:
    void SetUp() override
    {
        makeStore(gated, power);
        for (const char* base64 : {"b25l", "dHdv", "dGhyZWU="}) {
            image(QString::fromLatin1(base64));
        }
    }
    void TearDown() override
    {
        gated->open();
        ImageText::TearDown();
    }
    int indexedCount() const
    {
        return int(std::count_if(store->clips().cbegin(), store->clips().cend(),
                                 [](const Clip& clip) { return clip.indexedText().has_value(); }));
    }

    std::shared_ptr<GatedRecognizer> gated = std::make_shared<GatedRecognizer>();
    std::shared_ptr<SwitchedPowerState> power = std::make_shared<SwitchedPowerState>();
};

// Entering low-power mode ends the pass once the image being read is done (its text kept); leaving it
// starts a pass for the images that still wait. Each pass asks the power state once, not once per image.
TEST_F(ImageTextPower, LowPowerStopsThePassAfterTheCurrentImageAndLeavingItResumes)
{
    const auto pass = startTask(store->indexImages());
    spinUntil([&] { return gated->started() == 1; });
    power->set(true);
    gated->allow(1);
    spinUntil([&] { return pass->isSet(); });
    EXPECT_EQ(gated->started(), 1);
    EXPECT_EQ(indexedCount(), 1);

    gated->open();
    power->set(false);
    spinUntil([&] { return indexedCount() == 3; });
    EXPECT_EQ(gated->started(), 3);
    EXPECT_EQ(power->asked, 2);
}

TEST_F(ImageTextPower, APassInLowPowerModeReadsNothingUntilItEnds)
{
    power->low = true;
    gated->open();
    runUntilDone(store->indexImages());
    EXPECT_EQ(gated->started(), 0);
    EXPECT_EQ(power->asked, 1);

    power->set(false);
    spinUntil([&] { return indexedCount() == 3; });
    EXPECT_EQ(power->asked, 2);
}

// --- The pass alone, over a library of the test's own -----------------------------------------------------

// A library of its own over a temporary folder, holding three images without text; it counts the changes
// that were written after that.
struct OwnStore {
    QTemporaryDir folder;
    Library library{Services{}};
    int changes = 0;

    OwnStore()
    {
        library.openAt(folder.path(), VaultCrypto::randomKey(), std::nullopt);
        QObject::connect(&library, &Library::changeWritten, [this] { ++changes; });
    }
    int indexed() const
    {
        const ClipList& records = library.snapshot().clips;
        return int(std::count_if(records.cbegin(), records.cend(),
                                 [](const Clip& record) { return record.indexedText().has_value(); }));
    }
};

class ImageTextPassAlone : public ::testing::Test {
protected:
    void SetUp() override
    {
        QList<Clip> items;
        for (const char* base64 : {"b25l", "dHdv", "dGhyZWU="}) {
            Clip item = textItem(QStringLiteral("Copied image"));
            item.image() = QString::fromLatin1(base64);
            items.append(item);
        }
        ASSERT_TRUE(runUntilDone(store.library.change([&](LibraryTransaction& change) {
            for (const Clip& item : items) {
                change.applyRecord(item);
            }
            return true;
        })));
        store.changes = 0;
    }
    void TearDown() override { gated->open(); }

    OwnStore store;
    std::shared_ptr<GatedRecognizer> gated = std::make_shared<GatedRecognizer>();
    std::shared_ptr<SwitchedPowerState> power = std::make_shared<SwitchedPowerState>();
};

// A pause that comes while an image is read ends the pass after it, and what was read by then is stored in
// one change; the next pass reads only the images still without text.
TEST_F(ImageTextPassAlone, APauseDuringThePassKeepsWhatWasReadAndTheNextPassReadsTheRest)
{
    ImageTextPass pass(store.library, gated, power);
    const auto running = startTask(pass.run());
    spinUntil([&] { return gated->started() == 1; });
    EXPECT_TRUE(pass.running());
    store.library.setPaused(true);
    gated->allow(1);
    spinUntil([&] { return running->isSet(); });
    EXPECT_FALSE(pass.running());
    EXPECT_EQ(gated->started(), 1);
    EXPECT_EQ(store.indexed(), 1);
    EXPECT_EQ(store.changes, 1);

    store.library.setPaused(false);
    gated->open();
    runUntilDone(pass.run());
    EXPECT_EQ(gated->started(), 3);
    EXPECT_EQ(store.indexed(), 3);
    EXPECT_EQ(store.changes, 2); // the two texts left went in one change
}

// A pass started by the pass object (leaving low-power mode) ends with that object: the image being read
// is dropped and nothing is stored afterwards.
TEST_F(ImageTextPassAlone, APassEndsWithItsObjectAndStoresNothingAfterwards)
{
    auto pass = std::make_unique<ImageTextPass>(store.library, gated, power);
    power->low = true;
    runUntilDone(pass->run());
    EXPECT_EQ(gated->started(), 0);

    power->low = false;
    power->set(false);
    spinUntil([&] { return gated->started() == 1; });
    pass.reset();
    gated->open();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(store.changes, 0);
    EXPECT_EQ(store.indexed(), 0);
}

} // namespace
} // namespace quorvel
