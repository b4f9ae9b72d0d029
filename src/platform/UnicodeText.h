#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

namespace quorvel {

// User-perceived characters are ICU's extended grapheme clusters. (Qt 6.4's own boundary finder splits
// characters outside the Basic Multilingual Plane that follow letters of some scripts, such as an emoji after
// a Devanagari letter, and so miscounts.)

// Number of user-perceived characters.
qsizetype graphemeCount(QStringView text);

// The first `count` user-perceived characters of the text (the whole text when it has fewer).
QString graphemePrefix(const QString& text, qsizetype count);

// The end offset (in UTF-16 units) of each user-perceived character, in order.
QList<qsizetype> graphemeEnds(QStringView text);

// The text of UTF-8 bytes exactly as written: a leading EF BB BF is the character U+FEFF, not a byte-order
// mark to drop, as Qt's own conversions do. Malformed sequences become U+FFFD.
QString textFromUtf8(QByteArrayView bytes);

// The same, or nothing when the bytes are not well-formed UTF-8.
std::optional<QString> textFromStrictUtf8(QByteArrayView bytes);

// White space and line breaks: tab, LF, VT, FF, CR, U+0085 and every Unicode space, line or paragraph
// separator.
bool isWhitespaceOrNewline(QChar c);

// Horizontal white space only: tab and the Unicode space separators.
bool isHorizontalWhitespace(QChar c);

// The text without white space and line breaks at either end.
QString trimmedWhitespaceAndNewlines(const QString& text);

// The text without spaces and tabs (but with its line breaks) at either end.
QString trimmedHorizontalWhitespace(const QString& text);

// Full Unicode case mapping in the root locale, with the language-independent contexts of Unicode's default
// case conversion: "ß" upper-cases to "SS", and a capital sigma at the end of a word lower-cases to "ς".
QString upperCased(const QString& text);
QString lowerCased(const QString& text);

// Whether two texts are the same under Unicode canonical equivalence.
bool canonicallyEqual(const QString& a, const QString& b);

} // namespace quorvel
