// The capture intake alone, over a library of the test's own: what it does when its object goes, and which
// of its steps wait for the write.

#include "IntakeTestSupport.h"

#include "platform/FileOperations.h"
#include "store/ClipIntake.h"
#include "store/StoreParts.h"

#include <cerrno>

namespace quorvel {
namespace {

// A library of the test's own with the parts a capture needs, and an intake the test makes and destroys
// itself. A paired library's sync passes fail at once; `failWrites()` makes the next write of the library
// fail, so that its change is put back. What follows a landed capture is counted.
struct OwnIntakeStore {
    explicit OwnIntakeStore(std::optional<Pairing> pairing = std::nullopt)
        : parts(Services{}, offlineTransport())
    {
        parts.library().openAt(folder.path(), VaultCrypto::randomKey(), std::move(pairing));
    }
    ~OwnIntakeStore() { FileOperations::planFault(std::nullopt); }

    void follow(ClipIntake& intake)
    {
        QObject::connect(&intake, &ClipIntake::imageCaptured, [this] { ++imagesCaptured; });
        QObject::connect(&intake, &ClipIntake::credentialCaptured,
                         [this](const QString&, const QString&, const std::optional<Clip>& sealedFrom) {
                             credentialNotices.append(sealedFrom);
                         });
    }
    std::unique_ptr<ClipIntake> makeIntake()
    {
        auto intake = std::make_unique<ClipIntake>(parts.library(), parts.edits());
        follow(*intake);
        return intake;
    }
    static void failWrites(bool fail)
    {
        FileOperations::planFault(
            fail ? std::optional(FileOperations::Fault{FileOperations::Kind::Write, 1, EIO}) : std::nullopt);
    }
    const LibraryWriter& writer() const { return LibraryTestAccess::writer(parts.library()); }
    const std::optional<QString>& lastError() const { return parts.library().error(); }

    QTemporaryDir folder;
    StoreParts parts;
    int imagesCaptured = 0;
    QList<std::optional<Clip>> credentialNotices; // the plain item of each one sealed into the Vault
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
        auto intake = store.makeIntake();
        auto running = std::make_optional(runUntilDone(store.parts.library().takeTurn()));
        const auto captured = startTask(capture(*intake, c.text, c.image));
        QCoreApplication::processEvents();
        EXPECT_FALSE(captured->isSet());
        intake.reset();
        running.reset();
        spinUntil([&] { return captured->isSet(); });
        EXPECT_FALSE(captured->take());
        EXPECT_TRUE(store.writer().snapshot().clips.isEmpty());
        EXPECT_EQ(store.lastError(), std::nullopt);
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
        OwnIntakeStore store(c.paired ? std::optional(makePairing()) : std::nullopt);
        const auto owned = store.makeIntake();
        ClipIntake& intake = *owned;
        store.failWrites(true);
        EXPECT_FALSE(runUntilDone(capture(intake, c.text, c.image)));
        EXPECT_TRUE(store.writer().snapshot().clips.isEmpty());
        EXPECT_TRUE(store.credentialNotices.isEmpty());
        EXPECT_EQ(store.imagesCaptured, 0);

        store.failWrites(false);
        EXPECT_TRUE(runUntilDone(capture(intake, c.text, c.image)));
        ASSERT_EQ(store.writer().snapshot().clips.size(), 1);
        const Clip& stored = store.writer().snapshot().clips.first();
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
