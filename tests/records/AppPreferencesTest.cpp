#include "records/AppPreferences.h"

#include "platform/Preferences.h"

#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// Points the preferences store at Qt's test folder and removes the keys these tests write.
class AppPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        const QString testFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        const QString file = openPreferences()->fileName();
        // Never touch a real user's preferences: the store must live in the test folder.
        ASSERT_TRUE(file.startsWith(testFolder + u'/')) << file.toStdString();
        clear();
    }
    void TearDown() override { clear(); }

    static void clear()
    {
        auto settings = openPreferences();
        settings->remove(AppPreferences::captureText);
        settings->remove(AppPreferences::vaultCopyExpiry);
        settings->sync();
    }

    static void store(const QString& key, const QVariant& value)
    {
        auto settings = openPreferences();
        settings->setValue(key, value);
        settings->sync();
    }
};

} // namespace

TEST_F(AppPreferencesTest, EnabledFallsBackOnlyWhenNothingIsStored)
{
    EXPECT_TRUE(AppPreferences::enabled(*openPreferences(), AppPreferences::captureText));
    EXPECT_FALSE(AppPreferences::enabled(*openPreferences(), AppPreferences::captureText, false));
    store(AppPreferences::captureText, false);
    EXPECT_FALSE(AppPreferences::enabled(*openPreferences(), AppPreferences::captureText));
    store(AppPreferences::captureText, true);
    EXPECT_TRUE(AppPreferences::enabled(*openPreferences(), AppPreferences::captureText, false));
}

TEST_F(AppPreferencesTest, VaultExpiryIsClampedToItsRange)
{
    EXPECT_EQ(AppPreferences::vaultExpiry(*openPreferences()), 60.0);
    const std::pair<qint64, double> cases[] = {
        {0, 60}, {1, 15}, {15, 15}, {16, 16}, {300, 300}, {600, 600}, {601, 600}, {-5, 15},
    };
    for (const auto& [stored, expected] : cases) {
        store(AppPreferences::vaultCopyExpiry, stored);
        EXPECT_EQ(AppPreferences::vaultExpiry(*openPreferences()), expected) << stored;
    }
}
