// The global shortcut's registration and saved preferences, and the recorder that replaces it.

#include "AppTestSupport.h"

#include "app/GlobalShortcut.h"
#include "app/ShortcutKeys.h"
#include "app/ShortcutSettingsState.h"
#include "platform/MemoryHotKey.h"
#include "platform/MemoryLoginItem.h"
#include "platform/Preferences.h"

#include <QSettings>
#include <QTemporaryDir>

namespace quorvel {
namespace {

// Qt::MetaModifier is the Super key, so this is the combination whose label reads "Super+Shift+V".
const QKeyCombination superShiftV(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_V);
const QKeyCombination controlAltK(Qt::ControlModifier | Qt::AltModifier, Qt::Key_K);
// One sentence answers two kinds of refusal: a combination that another program holds, and one
// that would take an editing key such as Ctrl+C.
const QString unavailable = QStringLiteral("That shortcut is unavailable. Choose another.");

// The shortcut and its settings state run for real, while the key grab, the login item and the
// paster live in memory, so that a test can make them fail or go missing on demand.
class GlobalShortcutTest : public IntakeStore {
protected:
    void SetUp() override
    {
        IntakeStore::SetUp();
        // In a file of this test's own, so that the tests read what was stored as it is stored.
        ASSERT_TRUE(home.isValid());
        // Replaced before open(), so that the opened store works with this file. The shortcut
        // comes last because it takes the library of the opened store.
        preferences = Preferences::inFile(preferencesFile());
        open();
        shortcut = std::make_unique<GlobalShortcut>(hotKey, store.parts().library());
    }

    // Each call builds a new state over the same shortcut and preferences, so a second one shows
    // what was saved, not what the first still remembers.
    std::unique_ptr<ShortcutSettingsState> settings()
    {
        return std::make_unique<ShortcutSettingsState>(*shortcut, loginItem, paster, preferences,
                                                       [this] { ++quits; });
    }

    QString preferencesFile() const { return home.filePath(QStringLiteral("Quorvel.conf")); }
    // Reads the raw value, past Preferences and its fallbacks. A key that was never written gives
    // an invalid QVariant, whose toUInt() is 0, so a missing value cannot pass for a saved
    // shortcut.
    QVariant saved(const char* key) const
    {
        return QSettings(preferencesFile(), QSettings::IniFormat).value(QString::fromLatin1(key));
    }
    // Plants values that the program itself would not write; call it before registerSaved(), which
    // reads them. The temporary QSettings syncs to the file in its destructor, at the end of the
    // statement.
    void storeAsIs(const char* key, const QVariant& value) const
    {
        QSettings(preferencesFile(), QSettings::IniFormat).setValue(QString::fromLatin1(key), value);
    }

    QTemporaryDir home;
    MemoryHotKey hotKey;
    MemoryLoginItem loginItem;
    MemoryPaster paster;
    // Declared after hotKey, which it works on, so that it is destroyed first.
    std::unique_ptr<GlobalShortcut> shortcut;
    int quits = 0;
};

TEST_F(GlobalShortcutTest, AFirstStartTakesSuperShiftVAndAPressRunsTheAction)
{
    int presses = 0;
    shortcut->setAction([&presses] { ++presses; });
    shortcut->registerSaved();
    EXPECT_EQ(hotKey.registeredKey(), superShiftV);
    EXPECT_EQ(saved("shortcutKey").toUInt(), quint32(Qt::Key_V));
    // 768 is superMask | shiftMask. Written as a number because it is what files on disk hold:
    // renumbering the masks would change the meaning of shortcuts already saved.
    EXPECT_EQ(saved("shortcutMods").toUInt(), 768u);

    ASSERT_TRUE(hotKey.press());
    // press() only queues the action, and processEvents() delivers it: 0 presses here, 1 after.
    EXPECT_EQ(presses, 0) << "the action runs after the key event";
    QCoreApplication::processEvents();
    EXPECT_EQ(presses, 1);
}

// The default is free here, yet it is not taken in place of the saved shortcut: the user would
// otherwise get a key they had replaced.
TEST_F(GlobalShortcutTest, ASavedShortcutHeldElsewhereLeavesNoneAndSaysSo)
{
    storeAsIs("shortcutKey", quint32(Qt::Key_K));
    storeAsIs("shortcutMods", ShortcutKeys::controlMask | ShortcutKeys::altMask);
    hotKey.setHeldByOtherClient(controlAltK);
    shortcut->registerSaved();
    EXPECT_FALSE(hotKey.registeredKey());
    EXPECT_EQ(
        store.parts().library().error(),
        QStringLiteral("The clipboard shortcut is already in use. Choose another shortcut in Settings."));
}

// Neither "vee" nor "lots" converts to a number. They must lead to the default, key V with mask
// 768, and not be taken as key 0 with mask 0.
TEST_F(GlobalShortcutTest, SavedValuesThatAreNotNumbersCountAsAbsent)
{
    storeAsIs("shortcutKey", "vee");
    storeAsIs("shortcutMods", "lots");
    shortcut->registerSaved();
    EXPECT_EQ(hotKey.registeredKey(), superShiftV);
}

TEST_F(GlobalShortcutTest, AFailedRegistrationKeepsTheOldShortcutAndItsPreferences)
{
    shortcut->registerSaved();
    hotKey.setHeldByOtherClient(controlAltK);
    // The refusal has to leave both the grab and the file alone. Saving Ctrl+Alt+K before the grab
    // succeeded would make the next start ask for a key it cannot get.
    EXPECT_FALSE(shortcut->registerKey(Qt::Key_K, ShortcutKeys::controlMask | ShortcutKeys::altMask));
    EXPECT_EQ(hotKey.registeredKey(), superShiftV);
    EXPECT_EQ(saved("shortcutKey").toUInt(), quint32(Qt::Key_V));
    EXPECT_EQ(saved("shortcutMods").toUInt(), 768u);
}

TEST_F(GlobalShortcutTest, WithoutGlobalKeysTheUserIsToldToUseTheTrayIcon)
{
    // No other key would help in such a session, so the message differs from the one for a key in
    // use.
    hotKey.setAvailable(false);
    shortcut->registerSaved();
    EXPECT_FALSE(hotKey.registeredKey());
    EXPECT_EQ(store.parts().library().error(),
              QStringLiteral("This desktop session gives Quorvel no global shortcut. Open the "
                             "clipboard from the Quorvel icon in the tray."));
}

TEST_F(GlobalShortcutTest, TheRecorderRegistersLabelsAndSavesANewShortcut)
{
    shortcut->registerSaved();
    auto state = settings();
    EXPECT_EQ(state->label(), QStringLiteral("Super+Shift+V"));
    EXPECT_FALSE(state->handleKeyPress(Qt::Key_K, Qt::ControlModifier, "k")) << "not recording yet";

    state->startRecording();
    // The result tells whether the recorder consumed the key, not whether it recorded a shortcut:
    // Control alone is consumed and recording goes on.
    EXPECT_TRUE(state->handleKeyPress(Qt::Key_Control, Qt::ControlModifier, QString()));
    EXPECT_TRUE(state->recording()) << "a modifier alone does not end recording";
    EXPECT_TRUE(state->handleKeyPress(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, "k"));
    EXPECT_FALSE(state->recording());
    EXPECT_EQ(state->label(), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_FALSE(state->message());
    EXPECT_EQ(hotKey.registeredKey(), controlAltK);
    EXPECT_EQ(saved("shortcutLabel").toString(), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_EQ(saved("shortcutKey").toUInt(), quint32(Qt::Key_K));
    // 6144 is controlMask | altMask.
    EXPECT_EQ(saved("shortcutMods").toUInt(), 6144u);
    EXPECT_EQ(settings()->label(), QStringLiteral("Ctrl+Alt+K")) << "read back from the preferences";
}

TEST_F(GlobalShortcutTest, TheRecorderRefusesAndKeepsRecording)
{
    shortcut->registerSaved();
    hotKey.setHeldByOtherClient(controlAltK);
    auto state = settings();
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString message;
    };
    // The first two fail for want of a modifier other than Shift, the third at the grab itself,
    // and the last three because they would capture an editing key.
    const QList<Case> cases = {
        {"Shift alone", Qt::Key_K, Qt::ShiftModifier, QStringLiteral("Include Super, Control, or Alt.")},
        {"no modifier", Qt::Key_K, Qt::NoModifier, QStringLiteral("Include Super, Control, or Alt.")},
        {"held by another program", Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, unavailable},
        {"Ctrl+C", Qt::Key_C, Qt::ControlModifier, unavailable},
        {"Ctrl+Shift+V", Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, unavailable},
        {"Super+Z", Qt::Key_Z, Qt::MetaModifier, unavailable},
    };
    // Started once for all cases: a refusal leaves recording on, so each case also shows that the
    // one before it did not end it.
    state->startRecording();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(state->handleKeyPress(c.key, c.modifiers, QStringLiteral("k")));
        EXPECT_EQ(state->message(), c.message);
        EXPECT_TRUE(state->recording());
        EXPECT_EQ(hotKey.registeredKey(), superShiftV);
        EXPECT_EQ(state->label(), QStringLiteral("Super+Shift+V"));
    }

    // Escape ends recording with everything as it was; the message stays until a shortcut is recorded.
    EXPECT_TRUE(state->handleKeyPress(Qt::Key_Escape, Qt::NoModifier, QString()));
    EXPECT_FALSE(state->recording());
    EXPECT_EQ(state->message(), unavailable);
    EXPECT_EQ(saved("shortcutMods").toUInt(), 768u);
}

TEST_F(GlobalShortcutTest, LoginAndPasteSwitchesAndQuit)
{
    auto state = settings();
    state->setLaunchAtLogin(true);
    EXPECT_TRUE(state->launchAtLogin());

    // From here on the login item refuses changes, so switching off fails and the state must still
    // read as on.
    loginItem.setFailure(QStringLiteral("Could not write the autostart entry."));
    state->setLaunchAtLogin(false);
    EXPECT_TRUE(state->launchAtLogin()) << "the switch shows the real state again";
    EXPECT_EQ(state->message(), QStringLiteral("Could not write the autostart entry."));

    EXPECT_FALSE(state->directPasteEnabled());
    state->setDirectPasteEnabled(true);
    EXPECT_TRUE(saved("directPasteEnabled").toBool());
    EXPECT_TRUE(state->directPasteAvailable());
    // Changed under a living state: availability has to be asked of the paster each time, not
    // remembered.
    paster.setAvailable(false);
    EXPECT_FALSE(state->directPasteAvailable());

    state->startRecording();
    state->quit();
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(state->recording());
}

} // namespace
} // namespace quorvel
