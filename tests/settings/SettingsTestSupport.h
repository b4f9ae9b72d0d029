#pragma once

// The fixture of the Settings tests: the account fixture's fake project and secret store, preferences in
// the test-mode folder, emptied before and after each test, and one account on the fake project.

#include "account/AccountTestSupport.h"
#include "records/SecureStorage.h"

#include <QStandardPaths>

namespace quorvel {

class SettingsTest : public AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        QStandardPaths::setTestModeEnabled(true);
        SecureStorage::defaults()->clear();
        account = makeAccount();
    }

    void TearDown() override
    {
        SecureStorage::defaults()->clear();
        AccountTest::TearDown();
    }

    static void waitForAccount(const UserAccount& account)
    {
        QCoreApplication::processEvents();
        spinUntil([&account] { return !account.working(); }, std::chrono::seconds(60));
    }

    std::unique_ptr<UserAccount> account;
};

} // namespace quorvel
