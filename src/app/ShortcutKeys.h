#pragma once

#include <QKeyCombination>
#include <QString>
#include <optional>

namespace quorvel {

// How the clipboard shortcut is stored and shown. The preferences keep the key as a Qt key code under
// "shortcutKey" and the modifiers as a mask under "shortcutMods" (Super 256, Shift 512, Alt 2048, Control
// 4096); the label under "shortcutLabel" is what the recorder showed.
struct ShortcutKeys {
    static constexpr quint32 superMask = 256;
    static constexpr quint32 shiftMask = 512;
    static constexpr quint32 altMask = 2048;
    static constexpr quint32 controlMask = 4096;

    static QKeyCombination combination(quint32 key, quint32 mods);

    // The stored mask of a key press, as the recorder takes it: Super and Shift, or Control/Alt and Shift,
    // each with Alt and Control added; nullopt when none of Super, Control and Alt is held.
    static std::optional<quint32> recordedMask(Qt::KeyboardModifiers modifiers);

    // Control or Super with one of the keys that every program uses for editing (copy, paste, cut, undo,
    // select all): a global grab of one of them would break them everywhere.
    static bool capturesEditingKey(quint32 key, quint32 mods);

    // The recorder's label: "Super+", "Ctrl+", "Alt+", "Shift+" for the held modifiers in that order, then
    // `keyText` upper-cased, or "Key " and the key code when the key has no text.
    static QString label(quint32 mods, const QString& keyText, quint32 key);
};

} // namespace quorvel
