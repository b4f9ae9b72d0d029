#pragma once

#include <QString>

namespace quorvel {

// Number of user-perceived characters (extended grapheme clusters).
qsizetype graphemeCount(const QString& text);

// The first `count` user-perceived characters of the text (the whole text when it has fewer).
QString graphemePrefix(const QString& text, qsizetype count);

// White space and line breaks: tab, LF, VT, FF, CR, U+0085 and every Unicode space, line or paragraph
// separator.
bool isWhitespaceOrNewline(QChar c);

// Horizontal white space only: tab and the Unicode space separators.
bool isHorizontalWhitespace(QChar c);

// The text without white space and line breaks at either end.
QString trimmedWhitespaceAndNewlines(const QString& text);

// The text without spaces and tabs (but with its line breaks) at either end.
QString trimmedHorizontalWhitespace(const QString& text);

// Full Unicode case mapping, independent of the locale ("ß" upper-cases to "SS").
QString upperCased(const QString& text);
QString lowerCased(const QString& text);

// Whether two texts are the same under Unicode canonical equivalence.
bool canonicallyEqual(const QString& a, const QString& b);

} // namespace quorvel
