#include "app/ShortcutKeys.h"

namespace quorvel {

QKeyCombination ShortcutKeys::combination(quint32 key, quint32 mods)
{
    Qt::KeyboardModifiers modifiers;
    modifiers.setFlag(Qt::MetaModifier, mods & superMask);
    modifiers.setFlag(Qt::ShiftModifier, mods & shiftMask);
    modifiers.setFlag(Qt::AltModifier, mods & altMask);
    modifiers.setFlag(Qt::ControlModifier, mods & controlMask);
    return QKeyCombination(modifiers, Qt::Key(key));
}

std::optional<quint32> ShortcutKeys::recordedMask(Qt::KeyboardModifiers modifiers)
{
    const bool super = modifiers & Qt::MetaModifier;
    const bool control = modifiers & Qt::ControlModifier;
    const bool alt = modifiers & Qt::AltModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    if (!super && !control && !alt) {
        return std::nullopt;
    }
    quint32 mask = super ? superMask : 0;
    if (shift) {
        mask |= shiftMask;
    }
    if (alt) {
        mask |= altMask;
    }
    if (control) {
        mask |= controlMask;
    }
    return mask;
}

bool ShortcutKeys::capturesEditingKey(quint32 key, quint32 mods)
{
    switch (key) {
    case Qt::Key_C:
    case Qt::Key_V:
    case Qt::Key_X:
    case Qt::Key_Z:
    case Qt::Key_A:
        break;
    default:
        return false;
    }
    // Shift turns Control+Z into redo and Control+C/V into a terminal's copy and paste; Super+Shift+V is the
    // program's own default and stays allowed.
    return mods == controlMask || mods == (controlMask | shiftMask) || mods == superMask;
}

QString ShortcutKeys::label(quint32 mods, const QString& keyText, quint32 key)
{
    // Super first, as the default reads ("Super+Shift+V"), so a recorded shortcut reads the same way.
    QString text;
    if (mods & superMask) {
        text += QStringLiteral("Super+");
    }
    if (mods & controlMask) {
        text += QStringLiteral("Ctrl+");
    }
    if (mods & altMask) {
        text += QStringLiteral("Alt+");
    }
    if (mods & shiftMask) {
        text += QStringLiteral("Shift+");
    }
    return text + (keyText.isEmpty() ? QStringLiteral("Key %1").arg(key) : keyText.toUpper());
}

} // namespace quorvel
