/*
 * Counts, cuts, decodes, trims and case-maps text, with offsets and sizes in UTF-16 units
 * throughout. The grapheme functions drive forEachCharacterEnd with a callback that receives each
 * end offset and returns false to stop early. Both UTF-8 functions share one decoder setup and
 * differ only in how they treat errors. Case mapping copies the text into an ICU string and back.
 */
#include "platform/UnicodeText.h"
#include "platform/CharacterWalk.h"

#include <QStringDecoder>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quorvel {

namespace {

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

icu::UnicodeString icuText(const QString& text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

QString qtText(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

std::optional<QString> decodedUtf8(QByteArrayView bytes, bool strict)
{
    // Stateless makes a sequence cut off at the end an error rather than something kept for a next
    // call; ConvertInitialBom keeps a leading U+FEFF.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The decoding happens in this conversion to QString, so hasError() is meaningful only
    // afterwards; with `auto` nothing would be decoded yet.
    QString text = decoder.decode(bytes);
    if (strict && decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

qsizetype graphemeCount(QStringView text)
{
    if (isAscii(text)) {
        // In ASCII only CR LF joins two code points into one character.
        qsizetype count = text.size();
        // For "a", CR, LF, "b" the size of 4 drops to 3. Starting at 1 keeps text[i - 1] in range,
        // and an empty text skips the loop.
        for (qsizetype i = 1; i < text.size(); ++i) {
            if (text[i] == u'\n' && text[i - 1] == u'\r') {
                --count;
            }
        }
        return count;
    }
    qsizetype count = 0;
    forEachCharacterEnd(CharacterWalk(text), [&](int64_t) {
        ++count;
        return true;
    });
    return count;
}

QString graphemePrefix(const QString& text, qsizetype count)
{
    if (count <= 0) {
        return {};
    }
    // A character holds at least one UTF-16 unit, so a text of at most `count` units fits whole.
    if (text.size() <= count) {
        return text;
    }
    qsizetype seen = 0;
    qsizetype end = text.size();
    forEachCharacterEnd(CharacterWalk(text), [&](int64_t boundary) {
        // For "e", U+0301, "x" and a count of 1, the first end is 2, so the letter keeps its
        // accent. A text with fewer characters than `count` leaves `end` at the full size.
        if (++seen == count) {
            end = boundary;
            return false;
        }
        return true;
    });
    return text.left(end);
}

QList<qsizetype> graphemeEnds(QStringView text)
{
    QList<qsizetype> ends;
    forEachCharacterEnd(CharacterWalk(text), [&](int64_t end) {
        ends.append(end);
        return true;
    });
    return ends;
}

QString textFromUtf8(QByteArrayView bytes)
{
    return *decodedUtf8(bytes, false);
}

std::optional<QString> textFromStrictUtf8(QByteArrayView bytes)
{
    return decodedUtf8(bytes, true);
}

bool isWhitespaceOrNewline(QChar c)
{
    // QChar::isSpace is exactly tab..CR, U+0085 and the Zs, Zl and Zp categories.
    return c.isSpace();
}

bool isHorizontalWhitespace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedWhitespaceAndNewlines(const QString& text)
{
    return text.trimmed();
}

QString trimmedHorizontalWhitespace(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // In a text of blanks only, this loop brings `begin` up to `end`, the next one does not run,
    // and the result is empty.
    while (begin < end && isHorizontalWhitespace(text[begin])) {
        ++begin;
    }
    while (end > begin && isHorizontalWhitespace(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

// Qt's own mappings are full but context-free, so they miss the final sigma; ICU applies the contexts.
QString upperCased(const QString& text)
{
    return qtText(icuText(text).toUpper(icu::Locale::getRoot()));
}

QString lowerCased(const QString& text)
{
    return qtText(icuText(text).toLower(icu::Locale::getRoot()));
}

bool canonicallyEqual(const QString& a, const QString& b)
{
    // Full decomposition gives both spellings one form: U+00E9 becomes "e" plus U+0301, equal to a
    // text already written that way.
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

} // namespace quorvel
