// Capture intake: refusals, exact repeats of the newest item, credential routing and image recognition.

#include "IntakeTestSupport.h"

#include "platform/Base64.h"
#include "platform/TextRecognizer.h"
#include "records/AppPreferences.h"
#include "records/ClipboardLimits.h"
#include "records/LockedClipCrypto.h"

#include <QLocale>

namespace quorvel {
namespace {

// Captures texts and images through the store's add() and checks the record, error or notice that
// comes of it. A copy that is paused, blank or too large is refused; a repeat of the newest item
// adds nothing; what remains goes to the front of the history. Capture opens the store without a
// pairing and PairedCapture with one, which decides where a credential ends up: in the history
// with a notice, or sealed in the Vault. Tests that look at the disk wait until the store is idle
// and then open the same folder again.
class Capture : public IntakeStore {
protected:
    void SetUp() override
    {
        IntakeStore::SetUp();
        // The clock has to be in place before open(), or the store would start without it.
        clock = stepping;
        open();
    }

    // Kept under its own type as well, so that a test can call advance() on it.
    std::shared_ptr<SteppingClock> stepping = std::make_shared<SteppingClock>();

    bool addImage(const QByteArray& image, const QString& caption = QStringLiteral("Image"))
    {
        // A limit-sized library takes a while to write on a loaded machine.
        return runUntilDone(
            store->add(caption, image, QStringLiteral("Tests"), std::nullopt, false, std::nullopt),
            std::chrono::seconds(60));
    }
};

TEST_F(Capture, RefusalsLeaveTheLibraryAlone)
{
    const qint64 limit = ClipboardLimits::itemBytes;
    struct Case {
        const char* name;
        bool paused;
        QString text;
        std::optional<QByteArray> image;
        std::optional<QString> error;
    };
    // Blank copies are dropped without a word, while a pause and an oversized item leave an error.
    // Text and image count together: "ab" takes 2 bytes and the image the limit less 1, which
    // makes the limit plus 1.
    const QList<Case> cases = {
        {"paused", true, QStringLiteral("hello"), std::nullopt, QStringLiteral("Capture is paused.")},
        {"blank text", false, QStringLiteral(" \t\n\u2028\u00a0"), std::nullopt, std::nullopt},
        {"empty text", false, QString(), std::nullopt, std::nullopt},
        {"long blank text", false, QString(40000, QLatin1Char(' ')) + QLatin1Char('\n'), std::nullopt,
         std::nullopt},
        {"one byte over the limit", false, QStringLiteral("ab"), QByteArray(limit - 1, 'x'),
         QStringLiteral("An item can contain up to 25 MB of text and image data.")},
    };
    // Copies the current default to restore it at the end, since the default locale belongs to the
    // whole process and would leak into later tests.
    const QLocale locale;
    QLocale::setDefault(QLocale::c()); // the size in the detail is written in the program's locale
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store->setPaused(c.paused);
        // The blank cases expect no error at all, so the one left by an earlier case has to go
        // first.
        store->setError(std::nullopt);
        EXPECT_FALSE(runUntilDone(
            store->add(c.text, c.image, QStringLiteral("Tests"), std::nullopt, false, std::nullopt)));
        EXPECT_EQ(store->error(), c.error);
        EXPECT_TRUE(library().clips.isEmpty());
    }
    // The refused copy is named beside the sentence; an error set without one clears it.
    EXPECT_EQ(store.parts().library().errorDetail(),
              QStringLiteral("The copy of 25.0 MB from Tests was not kept."));
    store->setError(QStringLiteral("Another error"));
    EXPECT_EQ(store.parts().library().errorDetail(), std::nullopt);
    QLocale::setDefault(locale);
}

TEST_F(Capture, AnItemOfExactlyTheLimitIsStoredAndBlankTextWithAnImageToo)
{
    // Two bytes short of the limit, which the text "ab" fills up exactly.
    const QByteArray image(ClipboardLimits::itemBytes - 2, 'x');
    ASSERT_TRUE(runUntilDone(
        store->add(QStringLiteral("ab"), image, QStringLiteral("Tests"), std::nullopt, false, std::nullopt),
        std::chrono::seconds(60)));
    // The same blanks alone would be refused; the image beside them makes the copy worth keeping.
    ASSERT_TRUE(addImage(QByteArray("png"), QStringLiteral("  \n")));
    ASSERT_EQ(store->clips().size(), 2);
    // The record holds its image as base64 text, not as raw bytes.
    EXPECT_EQ(store->clips().first().image(), encodeBase64(QByteArray("png")));
}

TEST_F(Capture, NewItemCarriesTheCaptureAndThisDevice)
{
    ASSERT_TRUE(runUntilDone(store->add(QStringLiteral("  padded  "), std::nullopt, QStringLiteral("Editor"),
                                        QStringLiteral("org.example.editor"), true, std::nullopt)));
    ASSERT_EQ(store->clips().size(), 1);
    const Clip item = store->clips().first();
    // The padding is stored as it was copied: blanks matter for the refusal of blank text, not for
    // what is kept.
    EXPECT_EQ(item.text, QStringLiteral("  padded  "));
    EXPECT_EQ(item.source, QStringLiteral("Editor"));
    EXPECT_EQ(item.sourceBundleID(), QStringLiteral("org.example.editor"));
    EXPECT_TRUE(item.pinned);
    EXPECT_EQ(item.deviceName(), store->deviceName());
    EXPECT_EQ(item.id, item.id.toLower());
    // An ordinary item leaves these optional fields unset; a record type, for example, would mark
    // it as something else, such as a device.
    EXPECT_FALSE(item.recordType() || item.title() || item.keepForever || item.indexedText());
    EXPECT_FALSE(store->credentialNotice());
}

TEST_F(Capture, ExactRepeatOfTheNewestItemAddsNothing)
{
    ASSERT_TRUE(addText(QStringLiteral("caf\u00e9")));
    const Clip first = store->clips().first();
    EXPECT_TRUE(addText(QStringLiteral("cafe\u0301"))); // canonically the same text
    ASSERT_EQ(store->clips().size(), 1);
    // The whole record is compared, so the repeat may not touch the stored text or its change time
    // either.
    EXPECT_EQ(store->clips().first(), first);

    // Case counts, and so does an image on one side only.
    EXPECT_TRUE(addText(QStringLiteral("CAF\u00c9")));
    EXPECT_TRUE(runUntilDone(store->add(QStringLiteral("CAF\u00c9"), QByteArray("png"),
                                        QStringLiteral("Tests"), std::nullopt, false, std::nullopt)));
    EXPECT_TRUE(runUntilDone(store->add(QStringLiteral("CAF\u00c9"), QByteArray("png"),
                                        QStringLiteral("Tests"), std::nullopt, false, std::nullopt)));
    EXPECT_TRUE(runUntilDone(store->add(QStringLiteral("CAF\u00c9"), QByteArray("gif"),
                                        QStringLiteral("Tests"), std::nullopt, false, std::nullopt)));
    // The two spellings of the lower-case word make one item and the capitals a second. The text
    // with the png is the third, its repeat adds nothing, and the gif makes the fourth.
    EXPECT_EQ(store->clips().size(), 4);
}

TEST_F(Capture, OnlyTheNewestItemCountsAsARepeat)
{
    ASSERT_TRUE(addText(QStringLiteral("one")));
    ASSERT_TRUE(addText(QStringLiteral("two")));
    // An equal item lies further back, but "two" is the newest by now, so this one is stored
    // again.
    ASSERT_TRUE(addText(QStringLiteral("one")));
    EXPECT_EQ(store->clips().size(), 3);
}

TEST_F(Capture, RepeatWithPinOrCategoryEditsTheNewestItem)
{
    ASSERT_TRUE(addText(QStringLiteral("note")));
    const QString id = store->clips().first().id;
    const double modified = store->clips().first().modified;
    // The clock moves only when it is told to here, so the edit below gets a change time later
    // than that of the capture.
    stepping->advance(std::chrono::milliseconds(2));

    EXPECT_TRUE(addText(QStringLiteral("note"), true));
    EXPECT_TRUE(stored(id)->pinned);
    EXPECT_GT(stored(id)->modified, modified);

    const double pinnedAt = stored(id)->modified;
    EXPECT_TRUE(addText(QStringLiteral("note"), true)); // already pinned: nothing changes
    EXPECT_TRUE(stored(id)->pinned);
    EXPECT_EQ(stored(id)->modified, pinnedAt);

    const std::optional<Clip> category =
        runUntilDone(store->edits().createCategory(QStringLiteral("Work"), false));
    ASSERT_TRUE(category);
    EXPECT_TRUE(addText(QStringLiteral("note"), false, category->id));
    EXPECT_EQ(stored(id)->categoryID(), category->id);

    // An unknown category fails the whole capture, even though the text repeats the newest item,
    // and the item keeps the category it had.
    EXPECT_FALSE(addText(QStringLiteral("note"), false, QStringLiteral("gone")));
    EXPECT_EQ(store->error(), QStringLiteral("This category no longer exists."));
    EXPECT_EQ(stored(id)->categoryID(), category->id);
    EXPECT_EQ(store->clips().size(), 1);
}

TEST_F(Capture, CredentialWithoutPairingStaysInHistoryWithAnUnprotectedNotice)
{
    const std::optional<Clip> category =
        runUntilDone(store->edits().createCategory(QStringLiteral("Keys"), false));
    ASSERT_TRUE(category);
    ASSERT_TRUE(addText(privateKeyText, false, category->id));
    ASSERT_EQ(store->clips().size(), 1);
    const Clip item = store->clips().first();
    EXPECT_EQ(item.text, privateKeyText);
    EXPECT_EQ(item.categoryID(), category->id);
    EXPECT_FALSE(item.pinned);
    // The last field says that the item is not protected: without a pairing there is no key to
    // seal it with. Its category and its missing pin stay as they were given, unlike those of an
    // item moved to the Vault.
    const ClipboardStore::CredentialNotice expected{item.id, QStringLiteral("private key block"), false};
    EXPECT_EQ(store->credentialNotice(), expected);
    EXPECT_FALSE(runUntilDone(store->undoCredentialRouting())); // nothing to undo: it never left history
    // The undo answers false and still takes the notice away.
    EXPECT_FALSE(store->credentialNotice());
    EXPECT_EQ(store->clips().size(), 1);
}

TEST_F(Capture, CredentialDetectionOffAndImagesStoreOrdinaryItems)
{
    ASSERT_TRUE(addImage(QByteArray("png"), privateKeyText)); // images never reach the detector
    // Switched off only now, so the image above went in while detection was still on.
    setPreference(AppPreferences::credentialDetection, false);
    ASSERT_TRUE(addText(privateKeyText));
    EXPECT_EQ(store->clips().size(), 2);
    EXPECT_FALSE(store->credentialNotice());
}

TEST_F(Capture, ImageCaptureStartsTextRecognition)
{
    struct Recognizer : TextRecognizer {
        std::optional<QString> recognize(const QString&) override { return QStringLiteral("seen text"); }
    };
    recognizer = std::make_shared<Recognizer>();
    // The store that is already open does not have the recogniser, so it finishes its work and is
    // opened again.
    waitUntilIdle(*store);
    open(); // the same library, now with a recogniser
    ASSERT_TRUE(addImage(QByteArray("png")));
    const QString id = store->clips().first().id;
    // Recognition goes on after add() has answered, so the text turns up on the record later.
    spinUntil([&] { return stored(id)->indexedText().has_value(); });
    EXPECT_EQ(stored(id)->indexedText(), QStringLiteral("seen text"));
}

// An image, or a long text, is encoded off the main thread once its capture has its turn: a capture started
// after it while it is prepared lands after it, and a store that goes meanwhile ends it without a write.
TEST_F(Capture, CapturesPreparedOffTheMainThreadKeepTheirTurn)
{
    const QString longText = QString(40000, QLatin1Char('l'));
    // startTask does not wait for the result, so all three captures are under way before the loop
    // below lets them finish.
    const auto image = startTask(store->add(QStringLiteral("Image"), QByteArray(2 * 1024 * 1024, 'i'),
                                            QStringLiteral("Tests"), std::nullopt, false, std::nullopt));
    const auto text = startTask(
        store->add(longText, std::nullopt, QStringLiteral("Tests"), std::nullopt, false, std::nullopt));
    const auto shortText = startTask(store->add(QStringLiteral("short"), std::nullopt,
                                                QStringLiteral("Tests"), std::nullopt, false, std::nullopt));
    spinUntil([&] { return image->isSet() && text->isSet() && shortText->isSet(); },
              std::chrono::seconds(60));
    EXPECT_TRUE(image->take());
    EXPECT_TRUE(text->take());
    EXPECT_TRUE(shortText->take());
    ASSERT_EQ(store->clips().size(), 3);
    // Newest first: the capture started last is at index 0, although the short text needed the
    // least preparation.
    EXPECT_EQ(store->clips().at(0).text, QStringLiteral("short"));
    EXPECT_EQ(store->clips().at(1).text, longText);
    EXPECT_EQ(store->clips().at(2).image(), encodeBase64(QByteArray(2 * 1024 * 1024, 'i')));

    // With the earlier work done, the reset below cuts off nothing but the orphan.
    waitUntilIdle(*store);
    const auto orphan = startTask(store->add(QStringLiteral("Image"), QByteArray(1024 * 1024, 'o'),
                                             QStringLiteral("Tests"), std::nullopt, false, std::nullopt));
    store.reset();
    // The task has to end even though its store is gone; it answers false instead of hanging.
    spinUntil([&] { return orphan->isSet(); });
    EXPECT_FALSE(orphan->take());
    open();
    // Read back from disk, where the orphan must have left nothing.
    EXPECT_EQ(store->clips().size(), 3);
}

// Whether a large capture repeats the newest item is worked out with the rest of its preparation: copies of
// a large image and of a long text started together with an edit and a short text land once each, in the
// order they came, the edit between them, and all of it is on disk.
TEST_F(Capture, LargeRepeatsAndEditsStartedTogetherLandOnceInTheirOrder)
{
    ASSERT_TRUE(addText(QStringLiteral("before")));
    // A copy with the pin already set, to be handed to update() later as the edit between the
    // captures.
    Clip pinned = store->clips().first();
    pinned.pinned = true;
    const QByteArray png(2 * 1024 * 1024, 'i');
    const QString longText = QString(40000, QLatin1Char('l')) + QLatin1Char('\n');
    const auto add = [&](const QString& text, const std::optional<QByteArray>& image) {
        return startTask(store->add(text, image, QStringLiteral("Tests"), std::nullopt, false, std::nullopt));
    };
    // Six tasks make only three new items. The pin edit does not move "before" to the front, so
    // the second image still meets the first one as the newest item and counts as a repeat, as
    // does the second long text.
    const QList<std::shared_ptr<detail::Outcome<bool>>> started = {
        add(QStringLiteral("Image"), png), startTask(store->update(pinned)),
        add(QStringLiteral("Image"), png), add(longText, std::nullopt),
        add(longText, std::nullopt),       add(QStringLiteral("short"), std::nullopt),
    };
    spinUntil(
        [&] {
            return std::all_of(started.cbegin(), started.cend(), [](const auto& t) { return t->isSet(); });
        },
        std::chrono::seconds(60));
    for (const auto& task : started) {
        // A repeat answers true as well, although it adds nothing.
        EXPECT_TRUE(task->take());
    }
    // The store is opened again at the end of the first round, so the second round makes the same
    // checks on the records read from disk.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "in memory" : "read back");
        ASSERT_EQ(store->clips().size(), 4);
        EXPECT_EQ(store->clips().at(0).text, QStringLiteral("short"));
        EXPECT_EQ(store->clips().at(1).text, longText);
        EXPECT_EQ(store->clips().at(2).image(), encodeBase64(png));
        EXPECT_EQ(store->clips().at(3).text, QStringLiteral("before"));
        EXPECT_TRUE(store->clips().at(3).pinned);
        waitUntilIdle(*store);
        open();
    }
}

class PairedCapture : public Capture {
protected:
    void SetUp() override
    {
        // Calls the SetUp() of IntakeStore and not that of Capture, which would first open a store
        // without a pairing.
        IntakeStore::SetUp();
        open(pairing);
    }
    Pairing pairing = makePairing();
};

// A paired image capture seals its outbox entry with the rest of its preparation: the entry is the stored
// item, under the pairing's key.
TEST_F(PairedCapture, AnImageIsQueuedAsTheStoredItem)
{
    ASSERT_TRUE(addImage(QByteArray(512 * 1024, 'p')));
    ASSERT_EQ(store->clips().size(), 1);
    const Clip item = store->clips().first();
    EXPECT_EQ(item.image(), encodeBase64(QByteArray(512 * 1024, 'p')));
    ASSERT_EQ(library().pending.size(), 1);
    const Mutation& queued = library().pending.first();
    EXPECT_EQ(queued.id, item.id);
    // Opening the entry takes the item's id as well as the key. The decoded clip must equal the
    // stored one in full, so the outbox and the library cannot drift apart.
    EXPECT_EQ(decodeRecord<Clip>(VaultCrypto::open(queued.blob, pairing.key, item.id)), item);
}

TEST_F(PairedCapture, CredentialIsSealedIntoTheVaultPinnedAndWithoutCategory)
{
    const std::optional<Clip> category =
        runUntilDone(store->edits().createCategory(QStringLiteral("Keys"), false));
    ASSERT_TRUE(category);
    ASSERT_TRUE(addText(privateKeyText, false, category->id));
    // A Vault record does not show up in clips(), so the test finds it through the id in the
    // notice.
    EXPECT_TRUE(store->clips().isEmpty());
    ASSERT_TRUE(store->credentialNotice());
    EXPECT_TRUE(store->credentialNotice()->isProtected);
    EXPECT_EQ(store->credentialNotice()->reason, QStringLiteral("private key block"));

    const std::optional<Clip> record = stored(store->credentialNotice()->id);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isVault());
    // The text in the record must not be the plain credential; only opening it with the pairing's
    // key brings that back.
    EXPECT_NE(record->text, privateKeyText);
    const Clip opened = LockedClipCrypto::open(*record, pairing.key);
    EXPECT_EQ(opened.text, privateKeyText);
    // The capture asked for no pin and named a category; the move to the Vault sets the first and
    // drops the second.
    EXPECT_TRUE(opened.pinned);
    EXPECT_FALSE(opened.categoryID());
    EXPECT_EQ(library().pending.last().id, record->id); // queued for the other devices

    // The Vault's items are not in history, so the same credential again is a second Vault record.
    ASSERT_TRUE(addText(privateKeyText));
    EXPECT_NE(store->credentialNotice()->id, record->id);
    EXPECT_EQ(std::count_if(library().clips.cbegin(), library().clips.cend(),
                            [](const Clip& clip) { return clip.isVault(); }),
              2);
}

TEST_F(PairedCapture, UnsealableCredentialIsNotSavedAtAll)
{
    Pairing broken = pairing;
    // There is a pairing, so the credential is routed to the Vault, but the sealing fails on this
    // key.
    broken.key = QStringLiteral("not a key");
    store.reset();
    open(broken);
    EXPECT_FALSE(addText(privateKeyText));
    EXPECT_EQ(store->error(), QStringLiteral("This item looked like a credential but could not be encrypted "
                                             "for Vault, so it was not saved."));
    // Without a pairing the credential would stay in the history. Here the sealing was due and
    // failed, so it is dropped rather than stored as plain text.
    EXPECT_TRUE(library().clips.isEmpty());
    EXPECT_FALSE(store->credentialNotice());
}

} // namespace
} // namespace quorvel
