// Copy, quick copy and direct paste of the panel's items, and the timed clear of copied Vault items.

#include "AppTestSupport.h"

#include "platform/Preferences.h"
#include "records/AppPreferences.h"

namespace quorvel {
namespace {

using std::chrono::milliseconds;

// Drives a real AppDelegate over a paired store and the in-memory desktop, starting each test with
// one ordinary library item and the panel shown above the text editor. A test asks the delegate to
// copy, quick copy or paste, then reads the outcome from the pasteboard, the panel, the workspace
// and the paster. Timed work stands still until sleep.release(), so the order of releases and
// state changes is part of each scenario. Copying a Vault item locks the Vault, so a test that
// copies a second one must unlock it again first.
class ClipboardCopyTest : public DesktopFixture {
protected:
    void SetUp() override
    {
        // The base class makes the editor the frontmost application, which the show() at the end
        // of this setup relies on.
        DesktopFixture::SetUp();
        open(makePairing());
        makeDelegate();
        // Asserted rather than expected, because first() below must not be called on an empty
        // list.
        ASSERT_TRUE(addText(QStringLiteral("ordinary text")));
        item = store.parts().library().clips().first();
        delegate->show(); // the editor is in front: it becomes the paste target
    }

    // A credential sealed into the Vault, opened so that it can be copied.
    Clip vaultItem()
    {
        // Checks in this helper use EXPECT, since gtest's ASSERT macros return without a value and
        // do not compile in a function that returns a Clip.
        EXPECT_TRUE(addText(privateKeyText));
        EXPECT_TRUE(runUntilDone(store.parts().vault().unlock()));
        EXPECT_EQ(store.parts().vault().clips().size(), 1);
        return store.parts().vault().clips().first();
    }

    // Tests call this after the delegate was built, so they depend on the preference being read
    // when an item is pasted.
    void setDirectPaste(bool enabled) { setPreference(AppPreferences::directPasteEnabled, enabled); }

    bool clipboardIsConcealed() const { return pasteboard.hasMarker(PasteboardMarker::Concealed); }

    Clip item;
};

TEST_F(ClipboardCopyTest, CopyWritesTheItemHidesThePanelAndGivesTheKeyboardBack)
{
    delegate->copyItem(item);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("ordinary text"));
    EXPECT_FALSE(clipboardIsConcealed());
    EXPECT_FALSE(panel.isShown());
    EXPECT_EQ(workspace.activations().size(), 1);
    EXPECT_TRUE(sleep.waiting().empty()) << "an ordinary copy is never cleared later";

    captureNow();
    EXPECT_EQ(store.parts().library().clips().size(), 1) << "the program's own copy is not captured back";
}

TEST_F(ClipboardCopyTest, ImagesAreWrittenAsPngAndQuickActionsAsText)
{
    // These bytes are no decodable picture, so finding them unchanged on the pasteboard shows that
    // the stored data is written without being encoded again.
    const QByteArray png = QByteArrayLiteral("\x89PNG fake bytes");
    ASSERT_TRUE(runUntilDone(store.parts().intake().add(
        QStringLiteral("Copied image"), png, QStringLiteral("Tests"), std::nullopt, false, std::nullopt)));
    Clip image = store.parts().library().clips().first();
    // The text is set on this copy and then saved, so the item handed to the delegate and the
    // stored record agree.
    image.indexedText() = QStringLiteral("text in the picture");
    ASSERT_TRUE(runUntilDone(writeRecord(store.parts(), image)));

    delegate->copyItem(image);
    EXPECT_EQ(pasteboard.data(pasteboard_type::png), png);

    delegate->quickCopyItem(image, ClipQuickAction::screenshotText);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("text in the picture"));
    // The quick copy replaces the earlier contents as a whole; a PNG left beside the text could be
    // what another application pastes.
    EXPECT_TRUE(pasteboard.data(pasteboard_type::png).isEmpty());

    // The change count also reveals a write that would leave the same text behind.
    const quint64 before = pasteboard.changeCount();
    delegate->quickCopyItem(image, ClipQuickAction::uppercase); // does not apply to an image
    EXPECT_EQ(pasteboard.changeCount(), before);
}

TEST_F(ClipboardCopyTest, AVaultCopyIsConcealedAndClearedAfterItsExpiryUnlessSomethingElseWasCopied)
{
    // The preference is in seconds and the sleep in milliseconds: 30 here becomes the single wait
    // of 30000 below.
    setPreference(AppPreferences::vaultCopyExpiry, 30);
    const Clip secret = vaultItem();

    delegate->copyItem(secret);
    EXPECT_EQ(pasteboard.text(), privateKeyText);
    EXPECT_TRUE(clipboardIsConcealed());
    EXPECT_FALSE(store.parts().vault().unlocked()) << "copying locks the Vault";
    EXPECT_EQ(sleep.waiting(), std::vector<milliseconds>{milliseconds(30000)});
    // Ending the wait runs the clear; the secret is still on the pasteboard, so no type remains.
    sleep.release();
    EXPECT_TRUE(pasteboard.types().isEmpty());

    // Copied again, then something else is copied before the expiry: the newer content stays.
    ASSERT_TRUE(runUntilDone(store.parts().vault().unlock()));
    delegate->quickCopyItem(store.parts().vault().clips().first(), ClipQuickAction::plain);
    EXPECT_TRUE(clipboardIsConcealed()) << "a quick copy of a Vault item is concealed too";
    pasteboard.copyTextFromOtherClient(QStringLiteral("newer"));
    sleep.release();
    EXPECT_EQ(pasteboard.text(), QStringLiteral("newer"));
}

TEST_F(ClipboardCopyTest, AVaultCopyStillOnTheClipboardIsClearedAtQuit)
{
    delegate->copyItem(vaultItem());
    // The pending wait is not released here: the clear at quit must work at once, without its
    // timer.
    delegate->clearConcealedCopies();
    EXPECT_TRUE(pasteboard.types().isEmpty());

    ASSERT_TRUE(runUntilDone(store.parts().vault().unlock()));
    delegate->copyItem(store.parts().vault().clips().first());
    pasteboard.copyTextFromOtherClient(QStringLiteral("newer"));
    delegate->clearConcealedCopies();
    EXPECT_EQ(pasteboard.text(), QStringLiteral("newer"));
}

TEST_F(ClipboardCopyTest, ALockedVaultItemDoesNothing)
{
    const Clip secret = vaultItem();
    // The test still holds the item with its contents, so it is the Vault's state that has to stop
    // the copy.
    store.parts().vault().lock();
    const quint64 before = pasteboard.changeCount();
    delegate->copyItem(secret);
    delegate->pasteItem(secret);
    EXPECT_EQ(pasteboard.changeCount(), before);
    EXPECT_TRUE(panel.isShown());
}

TEST_F(ClipboardCopyTest, WithDirectPasteOffPasteOnlyCopies)
{
    setDirectPaste(false);
    delegate->pasteItem(item);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("ordinary text"));
    EXPECT_FALSE(panel.isShown());
    // A keystroke scheduled by mistake would get its turn here, which gives the zero below its
    // meaning.
    sleep.release();
    EXPECT_EQ(paster.pastes(), 0);
}

TEST_F(ClipboardCopyTest, DirectPastePostsOneKeystrokeOnceTheTargetIsReady)
{
    setDirectPaste(true);
    paster.setModifiersHeld(true); // the user still holds a key of the shortcut
    delegate->pasteItem(item);
    EXPECT_FALSE(panel.isShown());
    EXPECT_EQ(workspace.frontmostApplication(), otherApplication());
    sleep.release(); // first wait
    sleep.release(); // a test with the modifier held
    EXPECT_EQ(paster.pastes(), 0);
    // The third release finds the modifiers up and posts the keystroke; while they were held, it
    // would have reached the editor as a different shortcut.
    paster.setModifiersHeld(false);
    sleep.release();
    EXPECT_EQ(paster.pastes(), 1);
    EXPECT_FALSE(store.parts().library().error());
    captureNow();
    EXPECT_EQ(store.parts().library().clips().size(), 1) << "the pasted copy is not captured back";
}

TEST_F(ClipboardCopyTest, DirectPasteFailuresLeaveTheItemCopiedAndSaySo)
{
    setDirectPaste(true);
    struct Case {
        const char* name;
        std::function<void(MemoryWorkspace&, MemoryPaster&)> arrange;
        QString message;
        bool panelStays;
    };
    // The first three cases leave the panel up because there is no destination to go to or no way
    // to send keys. The last two fail only after the panel was hidden to hand over the keyboard.
    const QList<Case> cases = {
        {"no target", [](MemoryWorkspace& w, MemoryPaster&) { w.setFrontmost(std::nullopt); },
         QStringLiteral("Copied. Switch to the destination app and press Ctrl+V."), true},
        {"the program itself", [](MemoryWorkspace& w, MemoryPaster&) { w.setFrontmost(thisProgram()); },
         QStringLiteral("Copied. Switch to the destination app and press Ctrl+V."), true},
        {"no key events in this session", [](MemoryWorkspace&, MemoryPaster& p) { p.setAvailable(false); },
         QStringLiteral("Copied. Direct paste needs an X11 session; press Ctrl+V yourself to paste."), true},
        {"activation refused", [](MemoryWorkspace& w, MemoryPaster&) { w.setActivationRefused(true); },
         QStringLiteral("Copied, but the destination app could not be activated."), false},
        {"modifier held throughout", [](MemoryWorkspace&, MemoryPaster& p) { p.setModifiersHeld(true); },
         QStringLiteral("Copied. The destination did not become ready; press Ctrl+V to paste."), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the panel and every double changed by an earlier case
        // are put back first.
        panel.orderOut();
        workspace.setFrontmost(otherApplication());
        workspace.setActivationRefused(false);
        paster.setAvailable(true);
        paster.setModifiersHeld(false);
        // The first two cases expect the same message, so one left over would let the second pass
        // without reporting anything.
        store.parts().library().setError(std::nullopt);
        // Must come before show(), which takes the frontmost application as the paste target.
        c.arrange(workspace, paster);
        delegate->show();

        // Replaces the text the previous case copied, so that finding the item's text below proves
        // this case wrote it.
        pasteboard.copyTextFromOtherClient(QStringLiteral("before"));
        delegate->pasteItem(item);
        // With a modifier held the delegate keeps waiting and testing until it gives up. The loop
        // stops when no wait is left, and the limit of 25 turns keeps a delegate that never gives
        // up from hanging the test.
        for (int turn = 0; turn < 25 && !sleep.waiting().empty(); ++turn) {
            sleep.release();
        }
        EXPECT_EQ(pasteboard.text(), QStringLiteral("ordinary text"));
        EXPECT_EQ(store.parts().library().error(), c.message);
        EXPECT_EQ(panel.isShown(), c.panelStays);
        EXPECT_EQ(paster.pastes(), 0);
    }
}

TEST_F(ClipboardCopyTest, NoKeystrokeWhenThePanelCameBackOrTheClipboardChanged)
{
    setDirectPaste(true);
    delegate->pasteItem(item);
    delegate->show(); // back before the target was ready
    sleep.release();
    EXPECT_EQ(paster.pastes(), 0);

    // Hides the panel and opens it again, so the second half starts from a fresh showing.
    delegate->dismiss();
    delegate->show();
    delegate->pasteItem(item);
    // Changed after pasteItem wrote the item: a keystroke now would paste this text instead of the
    // chosen item.
    pasteboard.copyTextFromOtherClient(QStringLiteral("copied meanwhile"));
    sleep.release();
    EXPECT_EQ(paster.pastes(), 0);
}

} // namespace
} // namespace quorvel
