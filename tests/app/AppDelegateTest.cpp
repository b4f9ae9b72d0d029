// The panel's toggle and placement, hiding on the loss of the keyboard or the session, the focus hook of the
// Vault's unlock and the credential shield of the tray icon.

#include "AppTestSupport.h"

#include "account/UserAccount.h"
#include "app/SteppingAsideChooser.h"
#include "store/VaultPartsTestSupport.h"

namespace quorvel {
namespace {

using std::chrono::milliseconds;

class AppDelegateTest : public DesktopFixture {
protected:
    void SetUp() override
    {
        DesktopFixture::SetUp();
        open(makePairing());
        makeDelegate();
    }

    void unlockVault() { ASSERT_TRUE(runUntilDone(store.parts().vault().unlock())); }

    // A store whose device-owner check waits until the test opens the gate, with an unlock running.
    void startGatedUnlock()
    {
        delegate.reset();
        store.reset();
        Services gated = services();
        gated.deviceAuthenticator = [gate = gate] {
            auto device = std::make_shared<ScriptedDeviceAuthenticator>();
            device->gate = gate;
            return device;
        };
        store = openStore(folder.path(), diskKey, makePairing(), offlineTransport(), std::move(gated));
        makeDelegate();
        panel.orderOut();
        delegate->show();
        unlocking =
            spawn([](VaultSession* s) -> Task<void> { co_await s->unlock(); }(&store.parts().vault()));
        spinUntil([this] { return store.parts().vault().authenticating(); });
    }

    void finishUnlock()
    {
        gate->open();
        spinUntil([this] { return unlocking->isDone(); });
    }

    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::optional<TaskHandle> unlocking;
};

TEST_F(AppDelegateTest, TheToggleShowsThePanelUnderThePointerAndHidesItBackToThePreviousWindow)
{
    delegate->show();
    ASSERT_TRUE(panel.isShown());
    EXPECT_EQ(panel.presentedAt.back(), QRect(12, 30 + 1050 - 10 - 296, 1896, 296));
    EXPECT_EQ(delegate->previousApp(), otherApplication());

    unlockVault();
    workspace.setFrontmost(thisProgram()); // the panel has the keyboard now
    delegate->show();
    EXPECT_FALSE(panel.isShown());
    EXPECT_FALSE(store.parts().vault().unlocked()) << "hiding the panel locks the Vault";
    EXPECT_EQ(workspace.activations(), QList<RunningApplication>{otherApplication()});
    EXPECT_EQ(workspace.frontmostApplication(), otherApplication());
}

TEST_F(AppDelegateTest, APanelShownWithoutTheKeyboardIsBroughtBackInsteadOfHidden)
{
    delegate->show();
    panel.focused = false; // Settings has the keyboard
    delegate->show();
    EXPECT_TRUE(panel.isShown());
    EXPECT_EQ(panel.presentedAt.size(), 2u);
    EXPECT_EQ(panel.orderedOut, 0);
}

TEST_F(AppDelegateTest, LosingTheKeyboardHidesAndLocksExceptDuringTheVaultsAuthentication)
{
    delegate->show();
    unlockVault();
    delegate->applicationDidResignActive();
    EXPECT_FALSE(panel.isShown());
    EXPECT_FALSE(store.parts().vault().unlocked());
    EXPECT_TRUE(workspace.activations().isEmpty()) << "nothing is re-activated on a loss of the keyboard";

    // While the authentication dialog is up, the loss of the keyboard is its doing.
    startGatedUnlock();
    delegate->applicationDidResignActive();
    EXPECT_TRUE(panel.isShown());
    EXPECT_TRUE(store.parts().vault().authenticating());
    finishUnlock();
}

// Shown again right after it hid, the panel waits for the keyboard; a loss reported meanwhile is the
// hiding's, told late. Once the keyboard has come, a loss hides the panel again.
TEST_F(AppDelegateTest, ALossOfTheKeyboardReportedWhileThePanelAwaitsItIsTheHidingsAndKeepsThePanel)
{
    delegate->show();
    delegate->dismiss();
    delegate->show();
    panel.awaiting = true;
    delegate->applicationDidResignActive();
    EXPECT_TRUE(panel.isShown());
    EXPECT_EQ(panel.orderedOut, 1);

    panel.awaiting = false;
    delegate->applicationDidResignActive();
    EXPECT_FALSE(panel.isShown());
}

TEST_F(AppDelegateTest, AWindowOpenedFromThePanelHasThePanelStepAsideWithoutReactivatingAnything)
{
    delegate->show();
    unlockVault();
    delegate->stepAside();
    EXPECT_FALSE(panel.isShown());
    EXPECT_FALSE(store.parts().vault().unlocked());
    EXPECT_TRUE(workspace.activations().isEmpty()) << "the program's own window takes the keyboard";
}

// A file question of a file card comes up with the panel out of its way, as Settings does.
TEST_F(AppDelegateTest, AFileCardsFileQuestionIsAskedOnceThePanelSteppedAside)
{
    class RecordingChooser : public FileChooser {
    public:
        explicit RecordingChooser(std::function<void()> asked) : m_asked(std::move(asked)) {}
        Task<std::optional<QString>> chooseSaveLocation(QString, QString proposedName) override
        {
            m_asked();
            co_return QStringLiteral("/chosen/") + proposedName;
        }
        Task<std::optional<QString>> chooseFileToOpen(QString) override
        {
            m_asked();
            co_return std::nullopt;
        }

    private:
        std::function<void()> m_asked;
    };
    QList<bool> panelShownWhenAsked;
    SteppingAsideChooser chooser([this] { delegate->stepAside(); }, std::make_unique<RecordingChooser>([&] {
                                     panelShownWhenAsked.append(panel.isShown() ||
                                                                store.parts().vault().unlocked());
                                 }));
    delegate->show();
    unlockVault();
    EXPECT_EQ(runUntilDone(chooser.chooseSaveLocation(QStringLiteral("Save file"), QStringLiteral("a.pdf"))),
              QStringLiteral("/chosen/a.pdf"));
    delegate->show();
    EXPECT_EQ(runUntilDone(chooser.chooseFileToOpen(QStringLiteral("Open"))), std::nullopt);
    EXPECT_EQ(panelShownWhenAsked, (QList<bool>{false, false})) << "hidden, and the Vault locked";
    EXPECT_TRUE(workspace.activations().isEmpty()) << "the dialog takes the keyboard";
}

TEST_F(AppDelegateTest, ASessionLockOrSleepLocksTheVaultButLeavesThePanel)
{
    delegate->show();
    unlockVault();
    delegate->sessionResigned();
    EXPECT_FALSE(store.parts().vault().unlocked());
    EXPECT_TRUE(panel.isShown());
}

TEST_F(AppDelegateTest, TheFocusHookWaitsForTheProgramToComeBackAtMostTwentyTimes)
{
    // Hidden panel, or no authentication running: false at once, without a message.
    EXPECT_FALSE(runUntilDone(delegate->regainPanelFocus()));
    delegate->show();
    EXPECT_FALSE(runUntilDone(delegate->regainPanelFocus()));
    EXPECT_FALSE(store.parts().library().error());

    // During an authentication: true as soon as the program is active again.
    startGatedUnlock();
    panel.focused = false;
    auto regained = std::make_shared<std::optional<bool>>();
    auto hook = [](AppDelegate* d, std::shared_ptr<std::optional<bool>> out) -> Task<void> {
        *out = co_await d->regainPanelFocus();
    };
    spawn(hook(delegate.get(), regained));
    sleep.release();
    sleep.release();
    panel.active = true;
    sleep.release();
    spinUntil([regained] { return regained->has_value(); });
    EXPECT_TRUE(**regained);
    EXPECT_GE(panel.broughtToFront, 1);

    // The program never comes back: twenty tests, then the message.
    panel.active = false;
    regained->reset();
    spawn(hook(delegate.get(), regained));
    int waits = 0;
    while (!regained->has_value() && waits < 30) {
        waits += int(sleep.release().size());
    }
    EXPECT_EQ(waits, AppDelegate::focusAttempts);
    EXPECT_EQ(*regained, std::optional<bool>(false));
    EXPECT_EQ(store.parts().library().error(),
              QStringLiteral("Authentication succeeded, but the clipboard window could not "
                             "regain focus. Open it and try Unlock Vault again."));
    finishUnlock();
}

TEST_F(AppDelegateTest, TheShieldShowsForTwentySecondsAfterEachCredentialSealedIntoTheVault)
{
    pasteboard.copyTextFromOtherClient(QStringLiteral("just words"));
    captureNow();
    EXPECT_FALSE(delegate->credentialIconShown());

    pasteboard.copyTextFromOtherClient(privateKeyText);
    captureNow();
    EXPECT_TRUE(delegate->credentialIconShown());
    EXPECT_EQ(sleep.waiting(), std::vector<milliseconds>{AppDelegate::credentialIconDuration});

    // A second credential restarts the 20 seconds: the first reset does not restore the paperclip.
    pasteboard.copyTextFromOtherClient(privateKeyText + QStringLiteral("2"));
    captureNow();
    EXPECT_EQ(sleep.waiting().size(), 1u) << "the first reset was cancelled";
    EXPECT_TRUE(delegate->credentialIconShown());
    sleep.release();
    EXPECT_FALSE(delegate->credentialIconShown());
}

TEST_F(AppDelegateTest, ACredentialKeptInHistoryLeavesThePaperclip)
{
    store.reset();
    open(); // no pairing: no Vault, the credential stays in history with an unprotected notice
    makeDelegate();
    pasteboard.copyTextFromOtherClient(privateKeyText);
    captureNow();
    ASSERT_TRUE(store.parts().notices().notice());
    EXPECT_FALSE(delegate->credentialIconShown());
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

TEST_F(AppDelegateTest, EachOpenedLinkGoesToTheAccountInItsOwnTaskInOrder)
{
    UserAccount account(services());
    QStringList messages;
    QObject::connect(&account, &UserAccount::messageChanged, [&] {
        if (account.message()) {
            messages << *account.message();
        }
    });
    AppDelegate::openUrls({QStringLiteral("quorvel://auth/callback#access_token=abc"),
                           QStringLiteral("quorvel://auth/callback#error_description=Link%20expired")},
                          account);
    EXPECT_TRUE(messages.isEmpty()) << "the tasks run on a later turn";
    spinUntil([&] { return messages.size() == 2; });
    EXPECT_EQ(messages, (QStringList{QStringLiteral("Open Settings and choose Email link sign in first."),
                                     QStringLiteral("That email link could not be used. The sign-in service "
                                                    "said: Link expired")}));
}

} // namespace
} // namespace quorvel
