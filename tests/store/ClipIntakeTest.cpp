// The capture intake alone, over a store of the test's own: what it does when its object goes, and which of
// its steps wait for the write.

#include "IntakeTestSupport.h"

#include "store/ClipIntake.h"
#include "store/LibraryWriter.h"

namespace quorvel {
namespace {

// Keeps the library in a writer of its own. A change takes the writer's lock, runs its preparation and its
// changes, and then "writes": it lands (its after-write steps run) or, while `failWrites`, is put back.
struct OwnIntakeStore : ClipIntake::Store {
    LibraryWriter writer;
    std::optional<Pairing> paired;
    bool failWrites = false;
    std::optional<QString> lastError;
    QList<std::function<void()>> steps;
    int imagesCaptured = 0;
    QList<std::optional<Clip>> credentialNotices; // the plain item of each one sealed into the Vault

    bool paused() const override { return false; }
    bool held() const override { return false; }
    bool credentialDetection() const override { return true; }
    const std::optional<Pairing>& pairing() const override { return paired; }
    QString deviceName() const override { return QStringLiteral("Test device"); }
    const QString& deviceID() const override { return id; }
    double now() const override { return 1000; }
    const Clip* newest() const override
    {
        const auto& records = writer.snapshot().clips; // the library in its order: the newest last
        return records.isEmpty() ? nullptr : &records.last();
    }
    void setError(std::optional<QString> error) override { lastError = std::move(error); }
    void setError(const QString& error, const QString&) override { lastError = error; }
    Task<bool> change(std::function<bool()> changes) override { return changeInTurn(std::move(changes), {}); }
    Task<bool> changeInTurn(std::function<bool()> changes, std::function<Task<void>()> prepare) override
    {
        auto locking = writer.writeLock().lock();
        const AsyncMutex::Guard guard = co_await std::move(locking);
        if (prepare) {
            auto preparing = prepare();
            co_await std::move(preparing);
        }
        writer.begin();
        steps.clear();
        const bool accepted = changes();
        if (failWrites) {
            writer.rollback();
            steps.clear();
            co_return false;
        }
        writer.commit();
        for (const auto& step : std::exchange(steps, {})) {
            step();
        }
        co_return accepted;
    }
    bool apply(const Clip& record, const EncodedRecord&) override
    {
        writer.replace(record);
        return true;
    }
    bool assign(const Clip&, const std::optional<QString>&) override { return false; }
    bool pin(const Clip&) override { return false; }
    void afterWrite(std::function<void()> step) override { steps.append(std::move(step)); }
    void imageCaptured() override { ++imagesCaptured; }
    void credentialCaptured(const QString&, const QString&, std::optional<Clip> sealedFrom) override
    {
        credentialNotices.append(std::move(sealedFrom));
    }

    QString id = QStringLiteral("device-1");
};

Task<bool> capture(ClipIntake& intake, const QString& text, const std::optional<QByteArray>& image)
{
    return intake.add(text, image, QStringLiteral("Tests"), std::nullopt, false, std::nullopt);
}

// A capture, short or prepared off the main thread, whose intake goes while it waits for its turn ends
// without touching the library, though the store it would have written to is still there.
TEST(ClipIntakeAlone, ACaptureWhoseIntakeGoesBeforeItsTurnStoresNothing)
{
    struct Case {
        const char* name;
        QString text;
        std::optional<QByteArray> image;
    };
    const QList<Case> cases = {
        {"short text", QStringLiteral("short"), std::nullopt},
        {"long text", QString(40000, QLatin1Char('l')), std::nullopt},
        {"image", QStringLiteral("Image"), QByteArray(256 * 1024, 'i')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnIntakeStore store;
        auto intake = std::make_unique<ClipIntake>(store);
        auto running = std::make_optional(runUntilDone(store.writer.writeLock().lock()));
        const auto captured = startTask(capture(*intake, c.text, c.image));
        QCoreApplication::processEvents();
        EXPECT_FALSE(captured->isSet());
        intake.reset();
        running.reset();
        spinUntil([&] { return captured->isSet(); });
        EXPECT_FALSE(captured->take());
        EXPECT_TRUE(store.writer.snapshot().clips.isEmpty());
        EXPECT_EQ(store.lastError, std::nullopt);
    }
}

// The credential notice and the image pass follow a capture only once its write landed: a write that is
// put back leaves neither a notice about an item that is not there nor an undo copy of it.
TEST(ClipIntakeAlone, NoticesAndTheImagePassFollowOnlyAWriteThatLanded)
{
    struct Case {
        const char* name;
        bool paired;
        QString text;
        std::optional<QByteArray> image;
    };
    const QList<Case> cases = {
        {"credential in history", false, privateKeyText, std::nullopt},
        {"credential into the Vault", true, privateKeyText, std::nullopt},
        {"image", false, QStringLiteral("Image"), QByteArray("png")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnIntakeStore store;
        if (c.paired) {
            store.paired = makePairing();
        }
        ClipIntake intake(store);
        store.failWrites = true;
        EXPECT_FALSE(runUntilDone(capture(intake, c.text, c.image)));
        EXPECT_TRUE(store.writer.snapshot().clips.isEmpty());
        EXPECT_TRUE(store.credentialNotices.isEmpty());
        EXPECT_EQ(store.imagesCaptured, 0);

        store.failWrites = false;
        EXPECT_TRUE(runUntilDone(capture(intake, c.text, c.image)));
        ASSERT_EQ(store.writer.snapshot().clips.size(), 1);
        const Clip& stored = store.writer.snapshot().clips.first();
        EXPECT_EQ(stored.isVault(), c.paired);
        EXPECT_EQ(store.imagesCaptured, c.image ? 1 : 0);
        if (c.image) {
            EXPECT_TRUE(store.credentialNotices.isEmpty());
            continue;
        }
        ASSERT_EQ(store.credentialNotices.size(), 1);
        const std::optional<Clip>& sealedFrom = store.credentialNotices.first();
        EXPECT_EQ(sealedFrom.has_value(), c.paired);
        if (sealedFrom) {
            EXPECT_EQ(sealedFrom->id, stored.id);
            EXPECT_EQ(sealedFrom->text, privateKeyText);
        }
    }
}

} // namespace
} // namespace quorvel
