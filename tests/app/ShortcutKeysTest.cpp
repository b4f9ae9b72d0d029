/*
 * Checks the rules that carry a shortcut from a key press to a grab and a label. Qt modifiers
 * become a bit mask, mask and key become the combination to grab, a check refuses combinations
 * that would take over editing keys, and a label is made for the settings. The tests pass plain
 * values and share no state, so their order does not matter. The fallbacks in AppPreferences serve
 * as inputs too, which holds the default shortcut to the same rules as a recorded one.
 */
#include "app/ShortcutKeys.h"
#include "records/AppPreferences.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using K = ShortcutKeys;

TEST(ShortcutKeys, RecordedMaskNeedsSuperControlOrAlt)
{
    struct Case {
        Qt::KeyboardModifiers modifiers;
        std::optional<quint32> mask;
    };
    // Shift may accompany Super, Control or Alt but does not count by itself, and the keypad flag
    // does not count either: both give no mask, not a mask of 0.
    const Case cases[] = {
        {Qt::MetaModifier | Qt::ShiftModifier, K::superMask | K::shiftMask},
        {Qt::ControlModifier | Qt::AltModifier, K::controlMask | K::altMask},
        {Qt::ControlModifier | Qt::ShiftModifier, K::controlMask | K::shiftMask},
        {Qt::AltModifier, K::altMask},
        {Qt::MetaModifier | Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier,
         K::superMask | K::shiftMask | K::altMask | K::controlMask},
        {Qt::ShiftModifier, std::nullopt},
        {Qt::NoModifier, std::nullopt},
        {Qt::KeypadModifier, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(K::recordedMask(c.modifiers), c.mask) << c.modifiers.toInt();
    }
}

TEST(ShortcutKeys, MaskAndKeyBecomeTheCombinationToGrab)
{
    EXPECT_EQ(K::combination(AppPreferences::shortcutKey.fallback, AppPreferences::shortcutMods.fallback),
              QKeyCombination(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_V));
    EXPECT_EQ(K::combination(Qt::Key_K, K::controlMask | K::altMask),
              QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_K));
}

TEST(ShortcutKeys, RefusesGrabsOfTheEditingKeys)
{
    // Control and Super each guard these keys, and adding Shift to Control does not free them;
    // adding Alt does.
    for (quint32 key : {Qt::Key_C, Qt::Key_V, Qt::Key_X, Qt::Key_Z, Qt::Key_A}) {
        EXPECT_TRUE(K::capturesEditingKey(key, K::controlMask)) << key;
        EXPECT_TRUE(K::capturesEditingKey(key, K::controlMask | K::shiftMask)) << key;
        EXPECT_TRUE(K::capturesEditingKey(key, K::superMask)) << key;
        EXPECT_FALSE(K::capturesEditingKey(key, K::controlMask | K::altMask)) << key;
    }
    // The default is Super+Shift+V, so Shift does free V when the other modifier is Super. Without
    // that exception the default would be refused.
    EXPECT_FALSE(
        K::capturesEditingKey(AppPreferences::shortcutKey.fallback, AppPreferences::shortcutMods.fallback));
    EXPECT_FALSE(K::capturesEditingKey(Qt::Key_K, K::controlMask));
}

TEST(ShortcutKeys, LabelListsModifiersSuperFirstThenTheKey)
{
    // A recorded shortcut reads as the default does before anything was recorded.
    EXPECT_EQ(K::label(AppPreferences::shortcutMods.fallback, QStringLiteral("v"),
                       AppPreferences::shortcutKey.fallback),
              AppPreferences::shortcutLabel.fallback);
    EXPECT_EQ(
        K::label(K::superMask | K::controlMask | K::altMask | K::shiftMask, QStringLiteral("j"), Qt::Key_J),
        QStringLiteral("Super+Ctrl+Alt+Shift+J"));
    EXPECT_EQ(K::label(K::controlMask | K::altMask, QStringLiteral("k"), Qt::Key_K),
              QStringLiteral("Ctrl+Alt+K"));
    EXPECT_EQ(K::label(K::superMask | K::shiftMask, QStringLiteral("v"), Qt::Key_V),
              QStringLiteral("Super+Shift+V"));
    // A key without text is named by its Qt code in decimal, here "Alt+Key 16777268".
    EXPECT_EQ(K::label(K::altMask, QString(), Qt::Key_F5), QStringLiteral("Alt+Key %1").arg(int(Qt::Key_F5)));
}

} // namespace
} // namespace quorvel
