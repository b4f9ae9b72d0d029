#include "records/AppPreferences.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// Preferences in a file of the test's own, as the program hands them down: nothing process-wide is
// redirected.
class AppPreferencesTest : public ::testing::Test {
protected:
    std::unique_ptr<QSettings> openPreferences() const
    {
        return std::make_unique<QSettings>(folder.filePath(QStringLiteral("Quorvel.conf")),
                                           QSettings::IniFormat);
    }

    void store(const QString& key, const QVariant& value) const
    {
        auto settings = openPreferences();
        settings->setValue(key, value);
        settings->sync();
    }

    QTemporaryDir folder;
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
