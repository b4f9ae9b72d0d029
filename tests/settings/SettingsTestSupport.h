#pragma once

// The fixture of the Settings tests: the account fixture's fake project and secret store, preferences in
// the account fixture's temporary file, data folders in the test-mode location, and one account on the fake
// project.

#include "account/AccountTestSupport.h"
#include "settings/SettingsState.h"

#include <QStandardPaths>

namespace quorvel {

class SettingsTest : public AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        QStandardPaths::setTestModeEnabled(true);
        account = makeAccount();
    }

    // The window's services as the program hands them over: the fixture's preferences and project.
    SettingsState::Environment settingsEnvironment(StoreParts& store, UserAccount& owner)
    {
        SettingsState::Environment environment;
        environment.store = &store;
        environment.account = &owner;
        environment.preferences = services().preferences;
        environment.project = project;
        return environment;
    }

    static void waitForAccount(const UserAccount& account)
    {
        QCoreApplication::processEvents();
        spinUntil([&account] { return !account.working(); }, std::chrono::seconds(60));
    }

    std::unique_ptr<UserAccount> account;
};

} // namespace quorvel
