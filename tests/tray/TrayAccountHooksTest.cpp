#include "TrayTestSupport.h"

#include "account/AccountTestSupport.h"
#include "records/AccountCrypto.h"

namespace quorvel {
namespace {

const QString ann = QStringLiteral("ann@example.com");
const QString password = QStringLiteral("correct horse battery");

class TrayAccountHooksTest : public AccountTest {};

// A verified sign-in link is opened from the mail program, usually while the panel is hidden; Settings must
// come up anyway, because only Settings can finish the sign-in.
TEST_F(TrayAccountHooksTest, AVerifiedLinkOpensSettingsEvenWhileThePanelIsHidden)
{
    service.addAccount(ann, AccountCrypto::authenticationCredential(ann, password));
    auto account = makeAccount();
    VaultStore vault(false);
    int shown = 0;
    ActionLog log;
    TrayView tray(vault.store.parts(), log.actions(),
                  TrayEnvironment{.account = account.get(), .showSettings = [&] { ++shown; }});

    runUntilDone(account->sendEmailLink(projectBase(), FakeRelay::defaultApiKey(), ann));
    runUntilDone(account->handleEmailLink(service.lastLink(ann)));
    ASSERT_TRUE(account->emailLinkNeedsVaultPassword());
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(tray.browser().settingsRequested());
    EXPECT_EQ(tray.accountLine(), QStringLiteral("Local clipboard"));
}

} // namespace
} // namespace quorvel
