// The Settings window's widgets on the real account and library store, against the fake hosted project.

#include "settings/SettingsView.h"
#include "platform/ForwardingFileChooser.h"
#include "records/AppPreferences.h"
#include "records/BackupCrypto.h"
#include "settings/AccountSection.h"
#include "settings/BackupState.h"
#include "settings/BackupView.h"
#include "settings/PairingSection.h"
#include "settings/SettingsTestSupport.h"
#include "support/ProgramLog.h"
#include "widgets/FormWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolButton>

namespace quorvel {
namespace {

// Answers the file dialogs with the paths the test sets; nothing means the user cancelled.
class ScriptedChooser : public FileChooser {
public:
    // Read when a dialog is answered, so a test may set it after the view or sheet has been built.
    std::optional<QString> savePath;
    // Kept apart from the save answer: the export test copies the saved path here before it
    // restores.
    std::optional<QString> openPath;
    // The last name offered to the save dialog; it lets a test check the name without any real
    // dialog.
    QString suggestedName;

    // A coroutine that awaits nothing: it records the suggestion, then answers with whatever the
    // test has set by the time its body runs.
    Task<std::optional<QString>> chooseSaveLocation(QString, QString suggested) override
    {
        suggestedName = suggested;
        co_return savePath;
    }
    Task<std::optional<QString>> chooseFileToOpen(QString) override { co_return openPath; }
};

// Replaces a field's text the way a user would. Clearing comes first because key clicks insert at
// the cursor, and some fields, such as the endpoint, start out filled. Key events also raise the
// textEdited signal, which setText does not.
void type(QLineEdit* field, const QString& text)
{
    field->clear();
    QTest::keyClicks(field, text);
}

class SettingsViewTest : public SettingsTest {
protected:
    // Views go first because they were handed plain pointers to the stores and accounts. Those
    // follow, and the base fixture tears down last, when nothing built on it by these tests
    // remains.
    void TearDown() override
    {
        views.clear();
        devices.clear();
        accounts.clear();
        SettingsTest::TearDown();
    }

    // Takes ownership until TearDown and returns a plain pointer. The pointer survives later
    // calls: a growing vector moves the unique_ptr, not the account it owns.
    UserAccount* keep(std::unique_ptr<UserAccount> account)
    {
        accounts.push_back(std::move(account));
        return accounts.back().get();
    }

    // Accounts and devices live until the views that draw their stores are gone.
    AccountDevice& addDevice()
    {
        // Devices are all built on the one fake service, which is what lets a second device find
        // what the first has stored there.
        devices.push_back(std::make_unique<AccountDevice>(service));
        return *devices.back();
    }

    // Builds and shows a view on the given store. Without an owner it uses the fixture's account;
    // a test with a second user or device passes its own. The reference stays valid until
    // TearDown.
    SettingsView& makeView(StoreParts& store, UserAccount* owner = nullptr)
    {
        SettingsView::Parts parts;
        parts.environment = settingsEnvironment(store, owner ? *owner : *account);
        // Every view and sheet forwards to the same scripted chooser, so the test keeps control of
        // the answers and can read back the suggested name.
        parts.makeChooser = ForwardingFileChooser::to(chooser);
        // Only counts the request. The view stays alive and usable after Done, so a test can go on
        // with it.
        parts.closeWindow = [this] { ++closeCalls; };
        views.push_back(std::make_unique<SettingsView>(std::move(parts)));
        views.back()->show();
        return *views.back();
    }

    // Fills the form but does not submit it. Mode 1 is the form for creating an account, mode 0
    // the one for signing in. It returns void because the fatal ASSERT macros need that.
    void fillAccountForm(SettingsView& view, int mode, const QString& email, const QString& password)
    {
        AccountSection* section = view.accountSection();
        section->modeButton(mode)->click();
        // The endpoint is never typed here, so it must already hold a value. A failure leaves only
        // this helper; the calling test carries on.
        ASSERT_TRUE(view.connectionSettings()->endpointField()->text().size() > 0);
        type(section->emailField(), email);
        type(section->passwordField(), password);
    }

    ScriptedChooser chooser;
    int closeCalls = 0;
    // Members are destroyed in reverse order, so the declarations repeat the order of TearDown:
    // views, then devices, then accounts, and the chooser after them all.
    std::vector<std::unique_ptr<UserAccount>> accounts;
    std::vector<std::unique_ptr<AccountDevice>> devices;
    std::vector<std::unique_ptr<SettingsView>> views;
};

// Two devices and two account objects share one fake project. The first signs up, which also pairs
// its library; the second signs in with the same credentials and must end up with the same library
// key, not a new one.
TEST_F(SettingsViewTest, SignUpThenSignInOnASecondStore)
{
    UserAccount* secondAccount = keep(makeAccount());
    AccountDevice& first = addDevice();
    SettingsView& view = makeView(first.store.parts());
    AccountSection* section = view.accountSection();
    EXPECT_EQ(view.connectionSettings()->endpointField()->text(), projectBase());
    EXPECT_EQ(view.pairingSection()->relayField()->text(), projectBase());

    fillAccountForm(view, 1, QStringLiteral("ada@example.com"), QStringLiteral("correct horse battery"));
    EXPECT_EQ(section->passwordField()->placeholderText(),
              QStringLiteral("Choose a password (10+ characters)"));
    ASSERT_EQ(section->primaryButton()->text(), QStringLiteral("Create account"));
    ASSERT_TRUE(section->primaryButton()->isEnabled());
    section->primaryButton()->click();
    // First wait for the work to start, then look at the busy state. No events run between this
    // wait and the checks below, so the flow cannot finish in between.
    spinUntil([&] { return account->working(); });
    EXPECT_FALSE(section->primaryButton()->isEnabled());
    // isVisibleTo asks whether the label would show if the view did, so the answer does not depend
    // on the window system having mapped the window.
    EXPECT_TRUE(section->busyLabel()->isVisibleTo(&view));
    EXPECT_EQ(section->busyLabel()->text(), QStringLiteral("Creating your account…"));
    waitForAccount(*account);
    ASSERT_TRUE(account->identity()) << account->message().value_or(QString()).toStdString();
    EXPECT_TRUE(section->signOutButton()->isVisibleTo(&view));
    EXPECT_EQ(section->identityLabel()->text(), QStringLiteral("ada@example.com"));
    // The window forgets the password once the account's flow has told it the outcome.
    spinUntil([&] { return view.state().password().isEmpty(); });
    EXPECT_TRUE(section->passwordField()->text().isEmpty());
    // Paired by the account: the pairing section shows where the library syncs and nothing secret.
    ASSERT_TRUE(first.store.parts().library().pairing());
    EXPECT_EQ(view.pairingSection()->endpointLabel()->text(),
              first.store.parts().library().pairing()->endpoint);
    // The code stays hidden until the button asks for it; the same button then offers to hide it
    // again.
    EXPECT_FALSE(view.pairingSection()->recoveryCodeLabel()->isVisibleTo(&view));
    view.pairingSection()->showCodeButton()->click();
    EXPECT_EQ(view.pairingSection()->showCodeButton()->text(), QStringLiteral("Hide recovery code"));
    EXPECT_EQ(view.pairingSection()->recoveryCodeLabel()->text(),
              first.store.parts().library().pairing()->code());
    // Lets the first device finish its outstanding work before a second one signs in to the same
    // account.
    first.waitUntilIdle();

    AccountDevice& second = addDevice();
    SettingsView& other = makeView(second.store.parts(), secondAccount);
    fillAccountForm(other, 0, QStringLiteral("ada@example.com"), QStringLiteral("correct horse battery"));
    EXPECT_EQ(other.accountSection()->passwordField()->placeholderText(),
              QStringLiteral("Enter your password"));
    other.accountSection()->primaryButton()->click();
    waitForAccount(*secondAccount);
    ASSERT_TRUE(secondAccount->identity()) << secondAccount->message().value_or(QString()).toStdString();
    EXPECT_EQ(other.accountSection()->messageLabel()->text(),
              QStringLiteral("Signed in. Your other devices can use this same account."));
    ASSERT_TRUE(second.store.parts().library().pairing());
    // Equal keys show that signing in brought over the existing library key. A freshly made
    // pairing would also pass the check above, but not this one.
    EXPECT_EQ(second.store.parts().library().pairing()->key, first.store.parts().library().pairing()->key);
}

// Pairing without an account: the first device creates a vault on a typed relay, and the second
// joins with nothing but the first one's code. Neither account signs in.
TEST_F(SettingsViewTest, JoinWithAPairingCodeAndCreateAVaultOnTheRelay)
{
    AccountDevice& first = addDevice();
    SettingsView& view = makeView(first.store.parts());
    PairingSection* pairing = view.pairingSection();
    // With no code entered there is nothing to join; the second half shows the button enabled once
    // a code is typed.
    EXPECT_FALSE(pairing->joinButton()->isEnabled());
    pairing->relayRow()->toggle()->click();
    type(pairing->relayField(), QStringLiteral("https://relay.example.test"));
    // One value behind both fields.
    EXPECT_EQ(view.connectionSettings()->endpointField()->text(),
              QStringLiteral("https://relay.example.test"));
    pairing->createButton()->click();
    // No events have run since the click, so the button has to be disabled within the click
    // itself, which rules out a second vault from a quick double click.
    EXPECT_FALSE(pairing->createButton()->isEnabled());
    spinUntil([&] { return !view.state().working(); }, std::chrono::seconds(60));
    ASSERT_TRUE(first.store.parts().library().pairing())
        << first.store.parts().library().error().value_or(QString()).toStdString();
    EXPECT_TRUE(pairing->showCodeButton()->isVisibleTo(&view));
    first.waitUntilIdle();

    AccountDevice& second = addDevice();
    UserAccount* secondAccount = keep(makeAccount());
    SettingsView& other = makeView(second.store.parts(), secondAccount);
    type(other.pairingSection()->codeField(), first.store.parts().library().pairing()->code());
    ASSERT_TRUE(other.pairingSection()->joinButton()->isEnabled());
    other.pairingSection()->joinButton()->click();
    spinUntil([&] { return !other.state().working(); }, std::chrono::seconds(60));
    ASSERT_TRUE(second.store.parts().library().pairing())
        << second.store.parts().library().error().value_or(QString()).toStdString();
    // The full code is compared, not just the presence of a pairing, so both devices must hold the
    // same one.
    EXPECT_EQ(second.store.parts().library().pairing()->code(),
              first.store.parts().library().pairing()->code());
}

// Opens the dialog three times: backing out, confirming with the wrong word, and confirming
// properly. Only the last may reach the server.
TEST_F(SettingsViewTest, TheDeletionDialogDeletesOnlyAfterDELETE)
{
    AccountDevice& device = addDevice();
    SettingsView& view = makeView(device.store.parts());
    fillAccountForm(view, 1, QStringLiteral("ada@example.com"), QStringLiteral("correct horse battery"));
    view.accountSection()->primaryButton()->click();
    waitForAccount(*account);
    ASSERT_TRUE(account->identity());
    device.waitUntilIdle();

    // Asks the view for its dialog on every call instead of keeping a pointer, since each round
    // opens the dialog anew.
    const auto dialogField = [&view](const char* name) {
        return view.accountSection()->deletionDialog()->findChild<QLineEdit*>(QString::fromLatin1(name));
    };
    // Finds a button by its exact title, so the titles used below are part of what the test pins
    // down.
    const auto dialogButton = [&view](const QString& title) {
        for (QPushButton* button : view.accountSection()->deletionDialog()->findChildren<QPushButton*>()) {
            if (button->text() == title) {
                return button;
            }
        }
        // The cast gives both return statements the type QPushButton*, which the lambda's deduced
        // return type requires.
        return static_cast<QPushButton*>(nullptr);
    };

    // "Keep my account", then a wrong word: nothing is deleted and the fields start empty each time.
    for (const QString& button : {QStringLiteral("Keep my account"), QStringLiteral("Delete permanently")}) {
        view.accountSection()->deleteButton()->click();
        ASSERT_NE(view.accountSection()->deletionDialog(), nullptr);
        EXPECT_TRUE(dialogField("deleteConfirmation")->text().isEmpty());
        EXPECT_TRUE(dialogField("deletePassword")->text().isEmpty());
        // The password typed next is the right one, so in the second round only the lower-case
        // word can be what stops the deletion. The texts left here also make the emptiness checks
        // of the next round meaningful.
        type(dialogField("deleteConfirmation"), QStringLiteral("delete"));
        type(dialogField("deletePassword"), QStringLiteral("correct horse battery"));
        dialogButton(button)->click();
        // Runs whatever the click queued, so that a deletion started by mistake has a chance to
        // begin before the checks.
        QCoreApplication::processEvents();
        EXPECT_TRUE(account->identity());
    }
    // The account still being signed in is not enough: a request might have been sent and failed.
    // The count shows that none was made.
    EXPECT_EQ(service.callCount(QStringLiteral("/rest/v1/rpc/quorvel_delete_account")), 0);

    view.accountSection()->deleteButton()->click();
    // Spaces around the word are accepted while its case is not: this text passes where \"delete\"
    // was refused.
    type(dialogField("deleteConfirmation"), QStringLiteral(" DELETE "));
    type(dialogField("deletePassword"), QStringLiteral("correct horse battery"));
    dialogButton(QStringLiteral("Delete permanently"))->click();
    EXPECT_EQ(view.accountSection()->busyLabel()->text(),
              QStringLiteral("Deleting your account and library. This can take up to a minute."));
    // Waits on the window's own deletion state, so the message checked below has been set by the
    // time the wait ends.
    spinUntil([&] { return !view.state().deleting(); }, std::chrono::seconds(60));
    EXPECT_FALSE(account->identity()) << account->message().value_or(QString()).toStdString();
    EXPECT_TRUE(
        view.accountSection()->messageLabel()->text().startsWith(QStringLiteral("Account deleted. ")));
    // With the account gone, the section offers its sign-in form again.
    EXPECT_TRUE(view.accountSection()->primaryButton()->isVisibleTo(&view));
}

// Ties each switch's position to its title and default, then flips a few and reads the stored
// preferences back. A new or moved switch has to be entered here too.
TEST_F(SettingsViewTest, PreferenceControlsShowDefaultsAndWriteTheirKeys)
{
    AccountDevice& device = addDevice();
    SettingsView& view = makeView(device.store.parts());
    const QList<QCheckBox*> toggles = view.preferenceToggles();
    // Fatal on purpose: the code below indexes the list up to 8.
    ASSERT_EQ(toggles.size(), 10);
    QStringList titles;
    for (int index = 0; index < toggles.size(); ++index) {
        // The first seven switches, indexes 0 to 6, start on; the last three, 7 to 9, start off.
        EXPECT_EQ(toggles[index]->isChecked(), index < 7) << toggles[index]->text().toStdString();
        titles.append(toggles[index]->text());
    }
    EXPECT_EQ(titles, (QStringList{"Capture text", "Capture images", "Save likely credentials to Vault",
                                   "Search text inside images", "Show quick actions", "Pull down to sync",
                                   "Show sync status", "Enable paste stacks", "Suggest smart collections",
                                   "Enable shared collections"}));
    EXPECT_EQ(view.vaultExpiryPicker()->currentText(), QStringLiteral("1 minute"));
    const QList<QLabel*> labels = view.findChildren<QLabel*>();
    // Looks only for the end of the caption, leaving the words before it free to change.
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
        return label->text().endsWith(QStringLiteral("an item copied from Vault to the system clipboard."));
    })) << "the Vault section's caption";

    // One switch of each default: index 0, Capture text, goes from on to off, and index 8, Suggest
    // smart collections, from off to on. Both directions must reach the preferences.
    toggles[0]->click();
    toggles[8]->click();
    const std::shared_ptr<Preferences> stored = services().preferences;
    EXPECT_FALSE(stored->read(AppPreferences::captureText));
    EXPECT_TRUE(stored->read(AppPreferences::smartCollections));
    // One step down from the default entry, \"1 minute\"; the entry below it is stored as 300.
    QTest::keyClick(view.vaultExpiryPicker(), Qt::Key_Down);
    EXPECT_EQ(stored->read(AppPreferences::vaultCopyExpiry), 300);

    // Pausing is checked on the library itself, not among the preferences.
    EXPECT_FALSE(device.store.parts().library().paused());
    view.pauseToggle()->click();
    EXPECT_TRUE(device.store.parts().library().paused());
}

// Closes the alert once with OK and once by rejecting it, as Escape would. Either way the store's
// error must be gone, and markup in an error must show as typed.
TEST_F(SettingsViewTest, TheErrorAlertClearsTheStoreErrorHoweverItCloses)
{
    AccountDevice& device = addDevice();
    SettingsView& view = makeView(device.store.parts());
    // The error's detail, when it has one, shows under it as written.
    for (const bool pressOk : {true, false}) {
        // The first round has no detail and the second has one with tags, so both forms of the
        // alert are covered.
        const QString detail =
            pressOk ? QString() : QStringLiteral("The copy from <i>Editor</i> was not kept.");
        device.store.parts().library().setError(QStringLiteral("<b>Relay said no</b>"), detail);
        QMessageBox* alert = view.errorAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->windowTitle(), QStringLiteral("Quorvel"));
        EXPECT_EQ(alert->text(), QStringLiteral("<b>Relay said no</b>"));
        EXPECT_EQ(alert->textFormat(), Qt::PlainText);
        // Reads the detail back the way a rich-text label would. Had the tags been passed on
        // unescaped, the result would be \"The copy from Editor was not kept.\" and would differ
        // from the detail.
        EXPECT_EQ(QTextDocumentFragment::fromHtml(alert->informativeText()).toPlainText(), detail);
        if (pressOk) {
            alert->button(QMessageBox::Ok)->click();
        } else {
            alert->reject();
        }
        EXPECT_FALSE(device.store.parts().library().error());
        // Lets the closed alert finish any queued work before the next round raises another.
        QCoreApplication::processEvents();
    }
}

// Fills a secret into the account form, the pairing form and the backup sheet, closes the window,
// and then checks both the state and the visible fields: clearing one without the other would
// leave a secret behind.
TEST_F(SettingsViewTest, DoneAndClosingTheWindowForgetEverySecret)
{
    AccountDevice& device = addDevice();
    SettingsView& view = makeView(device.store.parts());
    view.doneButton()->click();
    EXPECT_EQ(closeCalls, 1);

    type(view.accountSection()->passwordField(), QStringLiteral("a password"));
    type(view.pairingSection()->codeField(), QStringLiteral("a pairing code"));
    view.backupButton()->click();
    ASSERT_NE(view.backupSheet(), nullptr);
    type(view.backupSheet()->passwordField(), QStringLiteral("backup password"));
    view.close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.state().password().isEmpty());
    EXPECT_TRUE(view.state().code().isEmpty());
    EXPECT_TRUE(view.accountSection()->passwordField()->text().isEmpty());
    EXPECT_TRUE(view.pairingSection()->codeField()->text().isEmpty());
    // The sheet is gone altogether, and its password with it.
    EXPECT_EQ(view.backupSheet(), nullptr);
}

// Gives the backup tests a suite name of their own on the same fixture. Their sheets are local
// variables, so they are destroyed before TearDown releases the devices.
class BackupViewTest : public SettingsViewTest {};

// Export needs at least 12 characters and a matching confirmation. Restore needs only a password
// that is not empty, because the file decides whether it is right.
TEST_F(BackupViewTest, ButtonsFollowThePasswordRules)
{
    AccountDevice& device = addDevice();
    BackupView sheet(device.store.parts(), ForwardingFileChooser::to(chooser));
    struct Case {
        QString password;
        QString confirmation;
        bool exports;
        bool restores;
    };
    // Each emoji takes two UTF-16 units and four UTF-8 bytes, so this password is 24 units or 48
    // bytes long.
    const QString emoji = QString::fromUtf8("😀").repeated(12);
    // Eleven digits are one short for export and twelve are enough. Twelve letters that differ
    // only in case do not match. In the last row the spellings have 13 and 14 code units, yet they
    // count as equal.
    const QList<Case> cases{
        {QStringLiteral("12345678901"), QStringLiteral("12345678901"), false, true},
        {QStringLiteral("123456789012"), QStringLiteral("123456789012"), true, true},
        {emoji, emoji, true, true},
        {QStringLiteral("abcdefghijkl"), QStringLiteral("ABCDEFGHIJKL"), false, true},
        {QStringLiteral("x"), QString(), false, true},
        {QString(), QString(), false, false},
        // Canonically equivalent spellings of é match.
        {QStringLiteral("caf\u00e9 password"), QStringLiteral("cafe\u0301 password"), true, true},
    };
    for (const Case& c : cases) {
        // Sets the state directly and runs no events, so the buttons must follow each change at
        // once.
        sheet.state().setPassword(c.password);
        sheet.state().setConfirmation(c.confirmation);
        EXPECT_EQ(sheet.exportButton()->isEnabled(), c.exports) << c.password.toStdString();
        EXPECT_EQ(sheet.restoreButton()->isEnabled(), c.restores) << c.password.toStdString();
    }
}

// A full round trip through a real file: one item is exported from one store and restored into an
// empty one.
TEST_F(BackupViewTest, ExportThenRestoreIntoAFreshStore)
{
    AccountDevice& device = addDevice();
    ASSERT_TRUE(runUntilDone(device.store.parts().intake().add(QStringLiteral("pinned note"), std::nullopt,
                                                               QStringLiteral("Test"), std::nullopt, true,
                                                               std::nullopt)));
    QTemporaryDir folder;
    chooser.savePath = folder.filePath(QStringLiteral("library.quorvelbackup"));
    const QString password = QStringLiteral("a long backup password");
    {
        // The block ends this sheet before the restore begins, so nothing but the file can carry
        // the item over.
        BackupView sheet(device.store.parts(), ForwardingFileChooser::to(chooser));
        type(sheet.passwordField(), password);
        type(sheet.confirmationField(), password);
        sheet.exportButton()->click();
        EXPECT_TRUE(sheet.progress()->isVisibleTo(&sheet));
        EXPECT_FALSE(sheet.doneButton()->isEnabled());
        // Not being busy is also true before any work starts. The message is empty until there is
        // an outcome, so the two conditions together mean that the export has finished.
        spinUntil([&] { return !sheet.state().busy() && !sheet.state().message().isEmpty(); },
                  std::chrono::seconds(60));
        EXPECT_EQ(sheet.messageLabel()->text(), QStringLiteral("Encrypted backup saved."));
        // Success clears both passwords and releases the encrypted document held for saving.
        EXPECT_TRUE(sheet.passwordField()->text().isEmpty());
        EXPECT_TRUE(sheet.confirmationField()->text().isEmpty());
        EXPECT_FALSE(sheet.state().holdsDocument());
        EXPECT_EQ(chooser.suggestedName, BackupDocument::defaultFileName());
    }
    // Neither the group nor other users may read the saved backup, even though its content is
    // encrypted.
    EXPECT_EQ(QFileInfo(*chooser.savePath).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    AccountDevice& fresh = addDevice();
    chooser.openPath = chooser.savePath;
    BackupView sheet(fresh.store.parts(), ForwardingFileChooser::to(chooser));
    type(sheet.passwordField(), password);
    // The confirmation stays empty: restoring asks for the password only.
    sheet.restoreButton()->click();
    // Without this wait, the later one for not being busy could end before the restore had begun.
    spinUntil([&] { return sheet.state().busy(); }); // once the chooser has answered
    EXPECT_TRUE(sheet.progress()->isVisibleTo(&sheet));
    spinUntil([&] { return !sheet.state().busy(); }, std::chrono::seconds(60));
    EXPECT_EQ(sheet.messageLabel()->text(),
              QStringLiteral("Restored 1 item. Existing items were preserved."));
    EXPECT_TRUE(sheet.passwordField()->text().isEmpty());
    // Fatal, because the next line reads the first item.
    ASSERT_EQ(fresh.store.parts().library().clips().size(), 1);
    EXPECT_EQ(fresh.store.parts().library().clips().first().text, QStringLiteral("pinned note"));
}

// The status names as many items as the restore added, in the form that agrees with their number.
TEST_F(BackupViewTest, TheRestoredCountReadsInTheFormOfItsNumber)
{
    AccountDevice& device = addDevice();
    for (const QString& text : {QStringLiteral("first note"), QStringLiteral("second note")}) {
        ASSERT_TRUE(runUntilDone(device.store.parts().intake().add(text, std::nullopt, QStringLiteral("Test"),
                                                                   std::nullopt, false, std::nullopt)));
    }
    const QString password = QStringLiteral("a long backup password");
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("two.quorvelbackup"));
    // Builds the file from the store without a sheet; only the restore's status is under test
    // here.
    BackupDocument{runUntilDone(device.store.parts().backup().makeBackup(password), std::chrono::seconds(60))}
        .write(path);

    AccountDevice& fresh = addDevice();
    struct Case {
        const char* before;
        std::function<void()> arrange;
        QString status;
    };
    // The rows depend on their order, as they share one store. Two items go in, a second restore
    // finds both and adds none, and after one is deleted the next adds just that one. The library
    // therefore ends with two again.
    const QList<Case> cases{
        {"into an empty library", [] {}, QStringLiteral("Restored 2 items. Existing items were preserved.")},
        {"again", [] {}, QStringLiteral("Restored 0 items. Existing items were preserved.")},
        {"after one of them was deleted",
         [&] {
             // A fatal failure here leaves only the lambda, which is why it must return void.
             ASSERT_TRUE(runUntilDone(
                 fresh.store.parts().edits().remove(fresh.store.parts().library().clips().first())));
         },
         QStringLiteral("Restored 1 item. Existing items were preserved.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        c.arrange();
        // A new state for every row starts without a message, so a status left from the row before
        // cannot pass for this one.
        BackupState state(fresh.store.parts());
        state.setPassword(password);
        // Hands over the path directly, skipping the file dialog.
        state.restoreChosen(path);
        spinUntil([&] { return !state.busy(); }, std::chrono::seconds(60));
        EXPECT_EQ(state.message(), c.status);
    }
    EXPECT_EQ(fresh.store.parts().library().clips().size(), 2);
}

// Three files that cannot be restored: one byte over the limit, not a backup at all, and not
// there. Each must give a message, clear the passwords and leave the library empty.
TEST_F(BackupViewTest, RestoreRefusalsReachTheStatusLineAndClearThePasswords)
{
    AccountDevice& device = addDevice();
    QTemporaryDir folder;
    const QString oversized = folder.filePath(QStringLiteral("big.quorvelbackup"));
    {
        QFile file(oversized);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(BackupCrypto::maximumBytes + 1)); // sparse: nothing is written
    }
    const QString garbage = folder.filePath(QStringLiteral("garbage.quorvelbackup"));
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a backup");
    }
    // Only the size refusal has its wording checked here; the other two rows merely need some
    // message.
    const QList<std::pair<QString, QString>> cases{
        {oversized, QStringLiteral("Backup exceeds 512 MB.")},
        {garbage, QString()},
        {folder.filePath(QStringLiteral("missing")), QString()},
    };
    for (const auto& [path, sentence] : cases) {
        BackupView sheet(device.store.parts(), ForwardingFileChooser::to(chooser));
        chooser.openPath = path;
        type(sheet.passwordField(), QStringLiteral("a long backup password"));
        type(sheet.confirmationField(), QStringLiteral("a long backup password"));
        sheet.restoreButton()->click();
        spinUntil([&] { return !sheet.state().busy() && !sheet.state().message().isEmpty(); },
                  std::chrono::seconds(60));
        if (!sentence.isEmpty()) {
            EXPECT_EQ(sheet.state().message(), sentence);
        }
        // Whatever the cause, the status line must not repeat the password.
        EXPECT_FALSE(sheet.state().message().contains(QStringLiteral("a long backup password")));
        // A refused restore forgets the passwords, unlike a failed export, which keeps them.
        EXPECT_TRUE(sheet.state().password().isEmpty());
        EXPECT_TRUE(sheet.state().confirmation().isEmpty());
    }
    EXPECT_TRUE(device.store.parts().library().clips().isEmpty());
}

// A backup with a Vault item cannot be restored on a device without a pairing: the sheet says so once, the
// log holds one line for it, and no later alert of the panel brings up a second sentence for the same
// failure.
TEST_F(BackupViewTest, AVaultItemOnAnUnpairedDeviceIsOneSentenceAndOneLogLine)
{
    const QString password = QStringLiteral("a long backup password");
    ClipboardBackup backup;
    backup.created = currentTime();
    Clip secret = Clip::make(QStringLiteral("vault note"), QStringLiteral("Test"));
    // The record type is what makes this a Vault item; the other clip remains an ordinary one.
    secret.recordType() = QStringLiteral("vault");
    backup.clips = {Clip::make(QStringLiteral("plain note"), QStringLiteral("Test")), secret};
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("vault.quorvelbackup"));
    // The backup is encoded directly, so no paired device is needed to produce one with a Vault
    // item.
    BackupDocument{BackupCrypto::encode(backup, password)}.write(path);

    AccountDevice& unpaired = addDevice();
    ASSERT_FALSE(unpaired.store.parts().library().pairing());
    chooser.openPath = path;
    BackupView sheet(unpaired.store.parts(), ForwardingFileChooser::to(chooser));
    // The log may already hold text from earlier work, so its length is noted and only what
    // follows is examined.
    const qsizetype warningsBefore = test::ProgramLog::warnings().size();
    type(sheet.passwordField(), password);
    sheet.restoreButton()->click();
    spinUntil([&] { return !sheet.state().busy() && !sheet.state().message().isEmpty(); },
              std::chrono::seconds(60));

    const QString refusal = QStringLiteral("Sign in and unlock Vault to restore protected items.");
    EXPECT_EQ(sheet.messageLabel()->text(), refusal);
    // The refusal belongs to the sheet alone. An error set on the store as well would bring up the
    // window's alert for the same failure.
    EXPECT_EQ(unpaired.store.parts().library().error(), std::nullopt);
    const QStringList lines =
        test::ProgramLog::warnings().mid(warningsBefore).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.first().contains(refusal)) << lines.first().toStdString();
    // Why the Vault stayed shut is in that line, not in a line of its own.
    EXPECT_TRUE(lines.first().contains(QStringLiteral("Sign in to use Vault across your devices.")))
        << lines.first().toStdString();
    // The plain note is not restored either: one refused item stops the whole restore.
    EXPECT_TRUE(unpaired.store.parts().library().clips().isEmpty());
}

TEST_F(BackupViewTest, AFailedExportKeepsThePasswordsAndCancelledDialogsChangeNothing)
{
    AccountDevice& device = addDevice();
    BackupView sheet(device.store.parts(), ForwardingFileChooser::to(chooser));
    // The sheet sets no upper bound; the backup format refuses the password.
    const QString tooLong(1025, QLatin1Char('a'));
    sheet.state().setPassword(tooLong);
    sheet.state().setConfirmation(tooLong);
    sheet.exportButton()->click();
    spinUntil([&] { return !sheet.state().busy(); }, std::chrono::seconds(60));
    EXPECT_EQ(sheet.state().message(),
              QStringLiteral("Use a backup password of at least 12 characters (up to 1,024 bytes)."));
    // The passwords remain so that the user can correct them and try again.
    EXPECT_EQ(sheet.passwordField()->text(), tooLong);
    EXPECT_FALSE(sheet.state().holdsDocument());

    chooser.openPath = std::nullopt;
    // The export's refusal is still showing; a cancelled dialog must leave even that untouched.
    const QString before = sheet.state().message();
    sheet.restoreButton()->click();
    // A cancelled dialog changes no state that could be waited for, so the test just runs the
    // pending events.
    QCoreApplication::processEvents();
    EXPECT_FALSE(sheet.state().busy());
    EXPECT_EQ(sheet.state().message(), before);

    // Done is what finally clears the passwords that the failed export kept.
    sheet.doneButton()->click();
    EXPECT_TRUE(sheet.state().password().isEmpty());
    EXPECT_TRUE(sheet.state().confirmation().isEmpty());
}

// Needs no account or store, so it does without the fixture: the document is plain bytes with a
// file name, a size limit and its refusals.
TEST(BackupDocumentTest, NamesAndLimits)
{
    // A one-digit day is padded, 5 to 05, so names sort by date.
    EXPECT_EQ(BackupDocument::defaultFileName(QDate(2026, 12, 5)),
              QStringLiteral("Quorvel-2026-12-05.quorvelbackup"));
    // Without an argument the name takes the date in UTC, which near midnight can differ from the
    // local one.
    EXPECT_EQ(BackupDocument::defaultFileName(),
              BackupDocument::defaultFileName(QDateTime::currentDateTimeUtc().date()));

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("a.quorvelbackup"));
    // Any bytes will do: the document stores and returns them without looking for a valid backup
    // inside.
    BackupDocument{QByteArray("sealed bytes")}.write(path);
    EXPECT_EQ(BackupDocument::read(path).data, QByteArray("sealed bytes"));
    const QString over = folder.filePath(QStringLiteral("over.quorvelbackup"));
    {
        QFile file(over);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(BackupCrypto::maximumBytes + 1)); // sparse: nothing is written
    }

    const QString missing = folder.filePath(QStringLiteral("missing"));
    // Each kind of refusal has its own sentence: a file over the limit, a folder in place of a
    // file, and a missing path, where the system's reason is appended.
    const QList<std::pair<QString, QString>> refusals{
        {over, QStringLiteral("Backup exceeds 512 MB.")},
        {folder.path(), QStringLiteral("Invalid or oversized backup.")},
        {missing, QStringLiteral("Cannot read the chosen backup: No such file or directory")},
    };
    for (const auto& [refused, sentence] : refusals) {
        EXPECT_THROW(
            {
                try {
                    BackupDocument::read(refused);
                } catch (const AppError& error) {
                    EXPECT_EQ(errorSentence(error), sentence) << refused.toStdString();
                    // EXPECT_THROW sees only the exception's type, so the sentence is compared in
                    // this inner handler. Throwing again passes the exception on; without that the
                    // macro would report that nothing was thrown.
                    throw;
                }
            },
            AppError);
    }
}

} // namespace
} // namespace quorvel
