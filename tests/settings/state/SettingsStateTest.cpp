// The Settings window's state on the real account and library store, against the fake hosted project.

#include "settings/SettingsState.h"
#include "platform/MemoryPasteboard.h"
#include "records/AppPreferences.h"
#include "records/Pairing.h"
#include "runtime/Sleep.h"
#include "settings/SettingsTestSupport.h"
#include "store/ClipCopier.h"

#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>

namespace quorvel {
namespace {

// A sleep that waits until the test lets it end.
struct HeldSleep {
    // Shared pointers, because the function handed out and each running wait hold copies of them:
    // a wait that is still suspended when this struct goes keeps valid memory.
    std::shared_ptr<bool> released = std::make_shared<bool>(false);
    // Both counts run over all waits, so a test can tell the first copy's wait (1) from the
    // second's (2).
    std::shared_ptr<int> started = std::make_shared<int>(0);
    std::shared_ptr<int> ended = std::make_shared<int>(0);

    // The returned function drops the duration it is given; only the released flag ends the wait.
    ClipCopier::Sleep function() const
    {
        return [released = released, started = started, ended = ended](std::chrono::milliseconds) {
            return wait(released, started, ended);
        };
    }
    // Static, with the pointers passed by value, so the coroutine's frame owns its references. A
    // capturing lambda written as a coroutine would read them through a closure that may be gone
    // by the time it resumes.
    static Task<void> wait(std::shared_ptr<bool> released, std::shared_ptr<int> started,
                           std::shared_ptr<int> ended)
    {
        ++*started;
        // The flag is polled about once a millisecond, so a test must see the effect of a release
        // before it lowers the flag again, or the wait may miss it.
        while (!*released) {
            co_await sleepFor(std::chrono::milliseconds(1));
        }
        ++*ended;
    }
};

class SettingsStateTest : public SettingsTest {
protected:
    // States made here share the fixture's account and copier while the store is the caller's. A
    // test that needs a second account builds its state directly.
    std::unique_ptr<SettingsState> makeState(StoreParts& store)
    {
        SettingsState::Environment environment = settingsEnvironment(store, *account);
        // The state gets an address, not a copier of its own; the copier is a fixture member and
        // so outlives the states held in test bodies.
        environment.copier = &copier;
        return std::make_unique<SettingsState>(environment);
    }

    // Returns when the state stops working, whether it connected or failed, so callers look at the
    // pairing or the store's error afterwards.
    static void waitForConnect(const SettingsState& state)
    {
        spinUntil([&state] { return !state.working(); }, std::chrono::seconds(60));
    }

    // Fills in the form, submits it as a new account and waits for the account's flow to end. It
    // asserts nothing itself, so callers check identity() before they rely on it. The password has
    // 21 characters, well over the minimum of ten.
    void signUp(SettingsState& state, const QString& email)
    {
        state.setEndpoint(projectBase());
        state.setApiKey(key());
        state.setEmail(email);
        state.setPassword(QStringLiteral("correct horse battery"));
        state.setAccountMode(SettingsState::AccountMode::Create);
        state.authenticate(true);
        waitForAccount(*account);
    }

    // The pasteboard and the sleep stand before the copier because it is built from them: members
    // are built in this order and destroyed in reverse.
    MemoryPasteboard pasteboard;
    HeldSleep sleep;
    // The expiry of 60,000 ms is never really waited for, since the held sleep ignores it and the
    // test decides when the time is up.
    ClipCopier copier{pasteboard, sleep.function(), [] { return std::chrono::milliseconds(60'000); }};
};

TEST_F(SettingsStateTest, PreferencesReadTheirDefaultsAndWriteTheirKeys)
{
    AccountDevice device(service);
    auto state = makeState(device.store.parts());
    QList<PreferenceSpec> all = SettingsState::capturePreferences();
    all.append(SettingsState::experimentPreferences());
    // The totals of ten switches and seven that start on are fixed numbers, so a new preference or
    // a changed default has to be entered here too.
    ASSERT_EQ(all.size(), 10);
    int on = 0;
    for (const PreferenceSpec& spec : all) {
        const bool shown = state->preference(spec);
        on += shown ? 1 : 0;
        // The switch is written under its key as the text the file has always held.
        state->setPreference(spec.preference, !shown);
        // Read from the settings directly, not through the state, to compare the stored text
        // itself: a switch that was on is flipped and must be stored as "false".
        EXPECT_EQ(preferences()->value(spec.preference.key).toString(),
                  shown ? QStringLiteral("false") : QStringLiteral("true"))
            << spec.preference.key.toStdString();
        EXPECT_EQ(state->preference(spec), !shown);
    }
    EXPECT_EQ(on, 7);
    // The loop above flips only the switches, so 60 is still the default here.
    EXPECT_EQ(state->vaultCopyExpiry(), 60);
    state->setVaultCopyExpiry(300);
    EXPECT_EQ(preferences()->value(AppPreferences::vaultCopyExpiry.key).toInt(), 300);
    EXPECT_EQ(state->vaultCopyExpiry(), 300);
}

TEST_F(SettingsStateTest, BusyCaptionFollowsDeletionIdentityAndMode)
{
    AccountDevice device(service);
    auto state = makeState(device.store.parts());
    const QList<std::pair<SettingsState::AccountMode, QString>> cases{
        {SettingsState::AccountMode::SignIn, QStringLiteral("Checking your details…")},
        {SettingsState::AccountMode::Create, QStringLiteral("Creating your account…")},
        {SettingsState::AccountMode::EmailLink, QStringLiteral("Sending your sign-in link…")},
        {SettingsState::AccountMode::Recover, QStringLiteral("Sending your recovery link…")},
    };
    for (const auto& [mode, caption] : cases) {
        state->setAccountMode(mode);
        EXPECT_EQ(state->busyCaption(), caption);
    }
    // signUp chooses Create, whose caption was checked in the loop, yet with an identity the
    // general caption takes its place: the mode counts only while nobody is signed in.
    signUp(*state, QStringLiteral("ada@example.com"));
    ASSERT_TRUE(account->identity());
    EXPECT_EQ(state->busyCaption(), QStringLiteral("Working…"));
}

TEST_F(SettingsStateTest, SignUpThenSignInOnASecondStoreSharesTheLibrary)
{
    // Two accounts and two stores act as two devices against the same service.
    auto second = makeAccount();
    AccountDevice first(service);
    auto state = makeState(first.store.parts());
    signUp(*state, QStringLiteral("ada@example.com"));
    ASSERT_TRUE(account->identity()) << account->message().value_or(QString()).toStdString();
    // The window forgets the password once the account's flow has told it the outcome.
    spinUntil([&] { return state->password().isEmpty(); });
    EXPECT_EQ(state->accountLayout(), SettingsState::AccountLayout::SignedIn);
    ASSERT_TRUE(first.store.parts().library().pairing());

    AccountDevice other(service);
    // Built directly, because makeState would tie it to the first device's account.
    SettingsState secondState(settingsEnvironment(other.store.parts(), *second));
    secondState.setEndpoint(projectBase());
    secondState.setApiKey(key());
    // The capitals and the trailing blank differ from the address used to sign up, and the sign-in
    // must still reach the same account.
    secondState.setEmail(QStringLiteral("ADA@example.com "));
    secondState.setPassword(QStringLiteral("correct horse battery"));
    // False asks for a sign-in, where signUp passes true to create the account.
    secondState.authenticate(false);
    waitForAccount(*second);
    ASSERT_TRUE(second->identity()) << second->message().value_or(QString()).toStdString();
    EXPECT_EQ(second->message(), QStringLiteral("Signed in. Your other devices can use this same account."));
    ASSERT_TRUE(other.store.parts().library().pairing());
    // No code was carried from the first store to the second, so equal keys show that the sign-in
    // itself brought the library's key along.
    EXPECT_EQ(other.store.parts().library().pairing()->key, first.store.parts().library().pairing()->key);
    spinUntil([&] { return secondState.password().isEmpty(); });
}

TEST_F(SettingsStateTest, AFailedSignInStillForgetsThePassword)
{
    AccountDevice device(service);
    auto state = makeState(device.store.parts());
    state->setEndpoint(projectBase());
    state->setApiKey(key());
    state->setEmail(QStringLiteral("ada@example.com"));
    state->setPassword(QStringLiteral("short"));
    // The form lets the five-character password through; the minimum length is enforced by the
    // account's flow, which answers with a message.
    EXPECT_TRUE(state->canSubmitAccountForm());
    state->authenticate(true);
    waitForAccount(*account);
    EXPECT_FALSE(account->identity());
    EXPECT_EQ(account->message(),
              QStringLiteral("Enter your email and a password of at least 10 characters."));
    // Compared at once, without the spinUntil used after a success: the password must be gone by
    // the time the wait returns. The email stays, so the user can try again without typing it.
    EXPECT_TRUE(state->password().isEmpty());
    EXPECT_EQ(state->email(), QStringLiteral("ada@example.com"));
}

TEST_F(SettingsStateTest, OnlyTheWordDeleteDeletesTheAccount)
{
    AccountDevice device(service);
    auto state = makeState(device.store.parts());
    signUp(*state, QStringLiteral("ada@example.com"));
    ASSERT_TRUE(account->identity());
    device.waitUntilIdle();
    const QString deletion = QStringLiteral("/rest/v1/rpc/quorvel_delete_account");
    // Only the exact capitals count. Blanks and tabs around the word are accepted further down,
    // but a leading line break is refused, so the trimming does not reach line breaks.
    for (const QString& refused : {QStringLiteral("delete"), QStringLiteral("Delete"),
                                   QStringLiteral("DELETE."), QStringLiteral("\nDELETE"), QString()}) {
        // The password is the right one in each round, so the refusal can only come from the word.
        state->deletePermanently(refused, QStringLiteral("correct horse battery"));
        EXPECT_FALSE(state->deleting());
        // Gives a request that was started by mistake a chance to go out before the calls are
        // counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(service.callCount(deletion), 0) << refused.toStdString();
        EXPECT_TRUE(account->identity());
    }

    state->deletePermanently(QStringLiteral(" \tDELETE\t "), QStringLiteral("correct horse battery"));
    // The flag is already set when the call returns, with no event loop run in between, so the
    // caption changes straight away.
    EXPECT_TRUE(state->deleting());
    EXPECT_EQ(state->busyCaption(),
              QStringLiteral("Deleting your account and library. This can take up to a minute."));
    spinUntil([&] { return !state->deleting(); }, std::chrono::seconds(60));
    EXPECT_FALSE(account->identity()) << account->message().value_or(QString()).toStdString();
    // One call over the whole test: the five refused words added none.
    EXPECT_EQ(service.callCount(deletion), 1);
    ASSERT_TRUE(account->message());
    EXPECT_TRUE(account->message()->startsWith(QStringLiteral("Account deleted. ")));
}

TEST_F(SettingsStateTest, RecoveryFormNeedsTenCharactersAndACode)
{
    AccountDevice device(service);
    auto state = makeState(device.store.parts());
    struct Case {
        QString password;
        QString code;
        bool enabled;
    };
    // Nine characters with a code fail, and ten without a code fail. Three blanks pass as a code,
    // so it is not trimmed here. The ten emoji take 20 UTF-16 units and pass as well.
    const QList<Case> cases{{QStringLiteral("123456789"), QStringLiteral("code"), false},
                            {QStringLiteral("1234567890"), QString(), false},
                            {QStringLiteral("1234567890"), QStringLiteral("   "), true},
                            {QStringLiteral("😀😀😀😀😀😀😀😀😀😀"), QStringLiteral("c"), true}};
    for (const Case& c : cases) {
        state->setPassword(c.password);
        state->setRecoveryCode(c.code);
        EXPECT_EQ(state->canRestoreLibrary(), c.enabled) << c.password.toStdString();
    }
}

TEST_F(SettingsStateTest, JoinRefusesBadCodesThroughTheStoreError)
{
    AccountDevice device(service);
    auto state = makeState(device.store.parts());
    // Complete and well encoded apart from its http address, so that address is the one reason
    // left to refuse it.
    Pairing plain = makePairing();
    plain.endpoint = QStringLiteral("http://relay.example.test");
    // A pairing code is the pairing's JSON in base64; building it by hand lets the http address
    // into it.
    const QString httpCode =
        QString::fromLatin1(QJsonDocument(toJson(plain)).toJson(QJsonDocument::Compact).toBase64());
    // Each code fails at a later step than the one before: base64 decoding, then JSON parsing,
    // then the check of the relay's address.
    const QList<std::pair<QString, QString>> cases{
        {QStringLiteral("not base64!"), QStringLiteral("Invalid pairing code")},
        // Blanks enable the button; they decode to nothing, which is no pairing.
        {QStringLiteral("   "), QStringLiteral("The data is not valid JSON.")},
        {httpCode, QStringLiteral("Use an HTTPS relay URL and a valid pairing code.")},
    };
    for (const auto& [code, sentence] : cases) {
        // Cleared in each round, so a sentence left by the previous code cannot satisfy the
        // comparison.
        device.store.parts().library().setError(std::nullopt);
        state->setCode(code);
        EXPECT_TRUE(state->canJoin());
        state->join();
        // There is nothing to wait for: join() refuses these codes within the call.
        EXPECT_FALSE(state->working());
        EXPECT_EQ(device.store.parts().library().error(), sentence);
        EXPECT_FALSE(device.store.parts().library().pairing());
    }
    // All three codes are refused on the device, before a request is made.
    EXPECT_EQ(service.requests().size(), 0);
}

TEST_F(SettingsStateTest, CreateAVaultOnARelayThenJoinItFromAnotherStore)
{
    AccountDevice first(service);
    auto state = makeState(first.store.parts());
    state->setEndpoint(QStringLiteral("http://relay.example.test"));
    state->createVault();
    // Unlike a bad code in join(), a bad address is not refused within the call: createVault()
    // goes to work first and the refusal arrives later in the store's error. Until then a second
    // creation is barred.
    EXPECT_TRUE(state->working());
    EXPECT_FALSE(state->canCreateVault());
    waitForConnect(*state);
    EXPECT_EQ(first.store.parts().library().error(),
              QStringLiteral("Use an HTTPS relay URL and a valid pairing code."));
    EXPECT_FALSE(first.store.parts().library().pairing());

    first.store.parts().library().setError(std::nullopt);
    state->setEndpoint(QStringLiteral("https://relay.example.test"));
    state->createVault();
    waitForConnect(*state);
    ASSERT_TRUE(first.store.parts().library().pairing())
        << first.store.parts().library().error().value_or(QString()).toStdString();
    // A vault made this way carries no API key, and its token is a separate value from the key
    // that encrypts its records.
    EXPECT_FALSE(first.store.parts().library().pairing()->apiKey);
    EXPECT_NE(first.store.parts().library().pairing()->token, first.store.parts().library().pairing()->key);
    first.waitUntilIdle();

    AccountDevice second(service);
    auto joining = makeState(second.store.parts());
    // A pasted code can bring line breaks and blanks along at both ends, and join() has to cope
    // with them.
    joining->setCode(QStringLiteral("\n ") + state->recoveryCodeText() + QStringLiteral(" \n"));
    joining->join();
    EXPECT_TRUE(joining->working());
    waitForConnect(*joining);
    ASSERT_TRUE(second.store.parts().library().pairing())
        << second.store.parts().library().error().value_or(QString()).toStdString();
    EXPECT_EQ(second.store.parts().library().pairing()->code(),
              first.store.parts().library().pairing()->code());
}

TEST_F(SettingsStateTest, CopiedRecoveryCodeIsConcealedAndLeavesAfterTheExpiry)
{
    // Paired from the start through the fake relay, so there is a recovery code without a sign-up.
    Device device(makePairing(), fakeRelayTransport(service));
    auto state = makeState(device.store.parts());
    const QString code = device.store.parts().library().pairing()->code();
    ASSERT_EQ(state->recoveryCodeText(), code);

    state->copyRecoveryCode();
    EXPECT_EQ(pasteboard.text(), code);
    // The copy is marked as a secret in two ways, for programs that keep a clipboard history and
    // honour such marks.
    EXPECT_TRUE(pasteboard.hasMarker(PasteboardMarker::Concealed));
    EXPECT_EQ(pasteboard.data(pasteboard_type::passwordManagerHint), QByteArray("secret"));
    spinUntil([&] { return *sleep.started == 1; });
    *sleep.released = true;
    spinUntil([&] { return pasteboard.types().isEmpty(); });

    // A later copy by another program stays.
    *sleep.released = false;
    // With the flag lowered, this second wait holds until the other program's text is in place.
    // Had it stayed true, the wait would end at once and the pasteboard would be cleared too early
    // to test anything.
    state->copyRecoveryCode();
    spinUntil([&] { return *sleep.started == 2; });
    pasteboard.copyTextFromOtherClient(QStringLiteral("something else"));
    *sleep.released = true;
    spinUntil([&] { return *sleep.ended == 2; });
    // The count rises before the wait returns to the copier, so events run once more to let an
    // unwanted clearing show itself.
    QCoreApplication::processEvents();
    EXPECT_EQ(pasteboard.text(), QStringLiteral("something else"));
}

TEST_F(SettingsStateTest, AppearanceFillsFromTheIdentityOrThePendingLink)
{
    AccountDevice device(service);
    auto state = makeState(device.store.parts());
    state->setEndpoint(QStringLiteral("https://typed.example.test"));
    state->setEmail(QStringLiteral("typed@example.com"));
    // With nobody signed in, what the user typed has to survive the window's appearance.
    state->appear();
    EXPECT_EQ(state->endpoint(), QStringLiteral("https://typed.example.test"));
    EXPECT_EQ(state->email(), QStringLiteral("typed@example.com"));

    signUp(*state, QStringLiteral("ada@example.com"));
    ASSERT_TRUE(account->identity());
    // The typed values are put back after the sign-up, so a field that appear() fills can be told
    // from one that signUp left behind.
    state->setEndpoint(QStringLiteral("https://typed.example.test"));
    state->setApiKey(QStringLiteral("typed"));
    state->setEmail(QStringLiteral("typed@example.com"));
    state->appear();
    EXPECT_EQ(state->endpoint(), account->identity()->endpoint);
    EXPECT_EQ(state->apiKey(), account->identity()->apiKey);
    EXPECT_EQ(state->email(), QStringLiteral("ada@example.com"));
}

TEST_F(SettingsStateTest, ClosingForgetsEveryPasswordAndCode)
{
    AccountDevice device(service);
    auto state = makeState(device.store.parts());
    state->setEmail(QStringLiteral("ada@example.com"));
    state->setPassword(QStringLiteral("secret password"));
    state->setRecoveryCode(QStringLiteral("recovery"));
    state->setCode(QStringLiteral("pairing"));
    // The password and both codes go together; the email is no secret and stays in the form.
    state->clearSecrets();
    EXPECT_TRUE(state->password().isEmpty());
    EXPECT_TRUE(state->recoveryCode().isEmpty());
    EXPECT_TRUE(state->code().isEmpty());
    EXPECT_FALSE(state->showCode());
    EXPECT_EQ(state->email(), QStringLiteral("ada@example.com"));
}

} // namespace
} // namespace quorvel
