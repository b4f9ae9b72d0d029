/*
 * Tests the program's stored preferences: typed entries, each with a key and a fallback, read and
 * written through Preferences in a file or in memory. The fixture gives a test its own settings
 * file and can put raw values into it behind the back of Preferences. The rule that runs through
 * the tests is that an absent or unreadable value reads as the fallback, or as the default the
 * caller passes. Form matters too, since files written earlier must still be read and keep their
 * layout.
 */
#include "records/AppPreferences.h"

#include <QFile>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <type_traits>

using namespace quorvel;

namespace {

// Preferences in a file of the test's own, as the program hands them down: nothing process-wide is
// redirected.
class AppPreferencesTest : public ::testing::Test {
protected:
    QString file() const { return folder.filePath(QStringLiteral("Quorvel.conf")); }

    // Writes `value` as it stands, the way another version of the program or a hand edit would.
    void storeAsIs(const QString& key, const QVariant& value) const
    {
        // The settings object writes its change out when it is destroyed at the end of this
        // function, so a Preferences opened afterwards finds the value.
        QSettings settings(file(), QSettings::IniFormat);
        settings.setValue(key, value);
    }

    // GoogleTest builds a new fixture for each test, so the tests start without a settings file
    // and do not see each other's values.
    QTemporaryDir folder;
};

// A value of the entry's type that differs from its fallback.
template <typename T> T changed(const Preference<T>& entry)
{
    // With a value equal to the fallback, a write that did nothing would pass unnoticed. Examples:
    // true gives false, an empty text gives "Desk", and a fallback of 60 gives 300.
    if constexpr (std::is_same_v<T, bool>) {
        return !entry.fallback;
    } else if constexpr (std::is_same_v<T, QString>) {
        return entry.fallback.isEmpty() ? QStringLiteral("Desk") : entry.fallback + QStringLiteral("/other");
    } else {
        return entry.fallback + 240;
    }
}

// Something no entry of that type can read.
template <typename T> QVariant unreadable()
{
    // A text entry could read nearly any single value as text, so it gets a list of two. For
    // switches and numbers a word will do, but QVariant::toBool alone would turn "lots" into true,
    // so reading a switch has to be stricter than that.
    if constexpr (std::is_same_v<T, QString>) {
        return QStringList{QStringLiteral("a"), QStringLiteral("b")};
    } else {
        return QStringLiteral("lots");
    }
}

TEST_F(AppPreferencesTest, EveryEntryReadsItsFallbackUntilWrittenKeepsWhatIsWrittenAndSkipsWhatItCannotRead)
{
    const QList<AppPreferences::AnyPreference> all = AppPreferences::all();
    // Two entries under one key would overwrite each other in the file.
    QSet<QString> keys;
    for (const AppPreferences::AnyPreference& any : all) {
        // The entries are pointers to preferences of different types. The visitor is instantiated
        // for each of them and takes the value type from the fallback, which then picks the
        // matching changed and unreadable.
        std::visit(
            [&](const auto* entry) {
                using T = std::remove_cvref_t<decltype(entry->fallback)>;
                SCOPED_TRACE(entry->key.toStdString());
                EXPECT_FALSE(keys.contains(entry->key)) << "one key, one entry";
                keys.insert(entry->key);

                // The steps build on one another: nothing stored, then a good value, then an
                // unreadable one over it, then nothing again. Each opens Preferences anew, so a
                // value has to pass through the settings file and not merely stay in one object.
                EXPECT_EQ(Preferences::inFile(file())->read(*entry), entry->fallback) << "absent";
                EXPECT_EQ(readPreference(nullptr, *entry), entry->fallback) << "without preferences";

                const T value = changed(*entry);
                Preferences::inFile(file())->write(*entry, value);
                EXPECT_EQ(Preferences::inFile(file())->read(*entry), value) << "written";
                const std::shared_ptr<Preferences> memory = Preferences::inMemory();
                memory->write(*entry, value);
                EXPECT_EQ(memory->read(*entry), value) << "written in memory";

                // Replaces the good value just written, so the read must return the fallback and
                // not the last value that could be read.
                storeAsIs(entry->key, unreadable<T>());
                EXPECT_EQ(Preferences::inFile(file())->read(*entry), entry->fallback) << "unreadable";

                Preferences::inFile(file())->remove(*entry);
                EXPECT_EQ(Preferences::inFile(file())->read(*entry), entry->fallback) << "removed";
            },
            any);
    }
    // Counts distinct keys, so adding or removing an entry means changing this number.
    EXPECT_EQ(keys.size(), 25);
}

// The switches of the Settings window: seven on, three off, and the Vault copy expiry a minute.
TEST_F(AppPreferencesTest, TheSettingsSwitchesStartAsTheWindowShowsThem)
{
    using P = AppPreferences;
    for (const auto* on : {&P::captureText, &P::captureImages, &P::credentialDetection, &P::imageSearch,
                           &P::quickActions, &P::pullToSync, &P::syncStatus}) {
        EXPECT_TRUE(on->fallback) << on->key.toStdString();
    }
    for (const auto* off :
         {&P::pasteStacks, &P::smartCollections, &P::sharedCollections, &P::paused, &P::directPasteEnabled}) {
        EXPECT_FALSE(off->fallback) << off->key.toStdString();
    }
    EXPECT_EQ(P::vaultCopyExpiry.fallback, 60);
    EXPECT_EQ(P::shortcutKey.fallback, quint32(Qt::Key_V));
    EXPECT_EQ(P::shortcutMods.fallback, 768u);
}

// A reader with a default of its own gets it while nothing readable is stored, whatever the Settings window
// shows for the key, and what is stored otherwise: off stays off under a default of on.
TEST_F(AppPreferencesTest, ASwitchReadWithADefaultGetsItOnlyWhileNothingReadableIsStored)
{
    using P = AppPreferences;
    // The temporary shared pointer lives until the end of the full expression, so the raw pointer
    // stays valid for the whole call.
    auto enabled = [this](const Preference<bool>& entry, bool whenUnset) {
        return P::enabled(Preferences::inFile(file()).get(), entry, whenUnset);
    };
    for (const Preference<bool>* entry : {&P::pasteStacks, &P::smartCollections, &P::captureText}) {
        SCOPED_TRACE(entry->key.toStdString());
        for (const bool whenUnset : {true, false}) {
            EXPECT_EQ(enabled(*entry, whenUnset), whenUnset) << "never written";
            EXPECT_EQ(P::enabled(nullptr, *entry, whenUnset), whenUnset) << "without preferences";
            storeAsIs(entry->key, unreadable<bool>());
            EXPECT_EQ(enabled(*entry, whenUnset), whenUnset) << "unreadable";
            // Both stored values are tried under both defaults, so a stored false must win over a
            // default of true and the other way round.
            for (const bool stored : {true, false}) {
                Preferences::inFile(file())->write(*entry, stored);
                EXPECT_EQ(enabled(*entry, whenUnset), stored) << "written";
            }
            // Clears the key, so that the next default again begins with "never written".
            Preferences::inFile(file())->remove(*entry);
        }
        // Without a third argument the default is true, not the entry's own fallback: pasteStacks,
        // whose fallback is false, reads as on here.
        EXPECT_TRUE(P::enabled(Preferences::inFile(file()).get(), *entry)) << "on unless told otherwise";
    }
}

// A file written by an earlier version reads as it did, and writing keeps the file's form.
TEST_F(AppPreferencesTest, AFileOfAnEarlierVersionReadsAndWritesInItsOwnForm)
{
    {
        // The file object ends with this block, which closes the file and flushes it before
        // Preferences opens it.
        QFile earlier(file());
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("[General]\n"
                      "pref.captureText=false\n"
                      "pref.pasteStacks=true\n"
                      "pref.vaultCopyExpiry=300\n"
                      "paused=true\n"
                      "directPasteEnabled=true\n"
                      "shortcutKey=75\n"
                      "shortcutMods=6144\n"
                      "shortcutLabel=Ctrl+Alt+K\n"
                      "transferDeviceName=Desk\n"
                      "emailLinkIntent=reset\n");
    }
    const std::shared_ptr<Preferences> preferences = Preferences::inFile(file());
    EXPECT_FALSE(preferences->read(AppPreferences::captureText));
    EXPECT_TRUE(preferences->read(AppPreferences::pasteStacks));
    EXPECT_TRUE(preferences->read(AppPreferences::captureImages)) << "not in the file";
    EXPECT_EQ(preferences->read(AppPreferences::vaultCopyExpiry), 300);
    EXPECT_TRUE(preferences->read(AppPreferences::paused));
    EXPECT_TRUE(preferences->read(AppPreferences::directPasteEnabled));
    // Keys are stored as Qt's key numbers: 75 is Key_K, and the 74 expected further down is Key_J.
    EXPECT_EQ(preferences->read(AppPreferences::shortcutKey), quint32(Qt::Key_K));
    EXPECT_EQ(preferences->read(AppPreferences::shortcutMods), 6144u);
    EXPECT_EQ(preferences->read(AppPreferences::shortcutLabel), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_EQ(preferences->read(AppPreferences::transferDeviceName), QStringLiteral("Desk"));
    EXPECT_EQ(preferences->read(AppPreferences::emailLinkIntent), QStringLiteral("reset"));

    preferences->write(AppPreferences::captureImages, false);
    preferences->write(AppPreferences::vaultCopyExpiry, 15);
    preferences->write(AppPreferences::shortcutKey, quint32(Qt::Key_J));
    // The preferences object is still alive here, so a write must reach the disk by itself and not
    // wait for the object's destruction.
    QFile written(file());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    // Three lines are new or changed and two were left alone. Writing one entry must keep the
    // others, the bare key names, and the plain form of numbers and switches.
    for (const char* line : {"pref.captureImages=false\n", "pref.vaultCopyExpiry=15\n", "shortcutKey=74\n",
                             "shortcutLabel=Ctrl+Alt+K\n", "pref.captureText=false\n"}) {
        EXPECT_TRUE(text.contains(line)) << line << " in\n" << text.toStdString();
    }
}

TEST_F(AppPreferencesTest, VaultExpiryIsClampedToItsRange)
{
    // Without preferences and without a stored value, the answer is the fallback of 60 seconds.
    EXPECT_EQ(AppPreferences::vaultExpiry(nullptr), 60.0);
    EXPECT_EQ(AppPreferences::vaultExpiry(Preferences::inFile(file()).get()), 60.0);
    // The range is 15 to 600, so -5 rises to 15 and 601 drops to 600. Zero is not clamped: it
    // counts as not set and gives 60, as the unreadable "lots" does.
    const QList<std::pair<QVariant, double>> cases = {
        {0, 60.0},    {QStringLiteral("lots"), 60.0},
        {-5, 15.0},   {15, 15.0},
        {16, 16.0},   {300, 300.0},
        {600, 600.0}, {601, 600.0},
    };
    for (const auto& [stored, expected] : cases) {
        storeAsIs(AppPreferences::vaultCopyExpiry.key, stored);
        EXPECT_EQ(AppPreferences::vaultExpiry(Preferences::inFile(file()).get()), expected)
            << stored.toString().toStdString();
    }
}

} // namespace
