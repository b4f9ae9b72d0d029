#pragma once

#include <QString>

namespace quorvel {

// A text as the title of a menu entry, button or group box: "&" marks a keyboard mnemonic there, so each one
// is doubled to show the character itself ("Settings & account", a category named "Work & Play").
inline QString literalTitle(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace quorvel
