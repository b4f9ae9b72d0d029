/*
 * Folds text into the UTF-8 form that searches compare and cuts it into words, tokens and
 * user-perceived characters. foldUtf8() runs first, and the splitters work on its output: words
 * come back as views into the caller's buffer, tokens as copies of their own. Several routines
 * take a short path for ASCII, where a byte is a character except in CR LF, and otherwise turn to
 * ICU or to CharacterWalk for the boundaries.
 */
#include "search/SearchText.h"
#include "platform/CharacterWalk.h"

#include <cstring>
#include <memory>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quorvel::searchtext {

namespace {

constexpr size_t vocabularyCharacterLimit = 32768;

// ICU owns both instances and shares them, so the reference stays valid and must not be deleted.
const icu::Normalizer2& normalizer(bool composed)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance =
        composed ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || instance == nullptr) {
        throw std::runtime_error("ICU normalization data is missing");
    }
    return *instance;
}

} // namespace

bool isAscii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::string foldUtf8(QStringView text)
{
    bool ascii = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out(static_cast<size_t>(text.size()), '\0');
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            out[static_cast<size_t>(i)] = static_cast<char>(c >= u'A' && c <= u'Z' ? c + 32 : c);
        }
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The first argument says that the text is not null-terminated; the string is a read-only
    // alias of the caller's units, which have to outlive it.
    const icu::UnicodeString input(false, reinterpret_cast<const UChar*>(text.utf16()),
                                   static_cast<int32_t>(text.size()));
    const icu::UnicodeString decomposed = normalizer(false).normalize(input, status);
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        // Accents can be dropped because decomposition has split them off: U+00E9 arrives as "e"
        // and U+0301, and the "e" stays. Spacing marks have another category and are kept.
        if (u_charType(c) != U_NON_SPACING_MARK) {
            stripped.append(c);
        }
        // A scalar above U+FFFF takes two units, so the step must be its own length.
        i += U16_LENGTH(c);
    }
    // Joins what decomposition took apart without a mark to drop, such as Hangul syllables. Both
    // normalizations share `status`, and ICU does nothing once it holds a failure, so the one
    // check below covers the two.
    icu::UnicodeString composed = normalizer(true).normalize(stripped, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU could not normalize a text");
    }
    // Full folding can lengthen the text: "ß" becomes "ss".
    composed.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

size_t graphemeCount(std::string_view text)
{
    if (isAscii(text)) {
        // In ASCII only CR LF joins two scalars into one character.
        size_t count = text.size();
        // "a\r\nb" has four bytes and counts as three characters.
        for (size_t i = 1; i < text.size(); ++i) {
            if (text[i] == '\n' && text[i - 1] == '\r') {
                --count;
            }
        }
        return count;
    }
    size_t count = 0;
    forEachCharacterEnd(CharacterWalk(text), [&](int64_t) {
        ++count;
        return true;
    });
    return count;
}

size_t graphemePrefixBytes(std::string_view text, size_t count)
{
    // A character holds at least one byte, so a text of at most `count` bytes fits whole.
    if (text.size() <= count) {
        return text.size();
    }
    // In ASCII every byte is a character of its own except CR LF, which is one; a text that leaves ASCII
    // before the count is reached is measured by the boundary rules from the start.
    size_t at = 0;
    size_t counted = 0;
    while (counted < count && at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) {
        at += text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
        ++counted;
    }
    // For "e" followed by U+0301 and a count of 1, the loop stops after the "e", but the next byte
    // is not ASCII and belongs to the same character. The walk below then gives 3 bytes instead of
    // 1.
    if (counted == count) {
        // The next character may still join the last one when it is not ASCII.
        if (at >= text.size() || static_cast<unsigned char>(text[at]) < 0x80) {
            return at;
        }
    } else if (at >= text.size()) {
        // Reached when CR LF pairs make the characters fewer than the bytes: "\r\n\r\n" with a
        // count of 3 passes the first test with 4 bytes but holds two characters.
        return text.size();
    }
    size_t seen = 0;
    // Stands when the walk ends before the count is reached.
    size_t end = text.size();
    forEachCharacterEnd(CharacterWalk(text), [&](int64_t boundary) {
        if (++seen == count) {
            end = static_cast<size_t>(boundary);
            return false;
        }
        return true;
    });
    return end;
}

std::vector<std::string_view> splitWords(std::string_view folded)
{
    const std::string_view head = folded.substr(0, graphemePrefixBytes(folded, vocabularyCharacterLimit));
    std::vector<std::string_view> words;
    const auto* bytes = reinterpret_cast<const uint8_t*>(head.data());
    const auto length = static_cast<int32_t>(head.size());
    int32_t start = -1;
    for (int32_t i = 0; i < length;) {
        const int32_t at = i;
        UChar32 c = bytes[i];
        if (c < 0x80) {
            ++i;
        } else {
            U8_NEXT(bytes, i, length, c);
        }
        // U8_NEXT gives a negative value for ill-formed bytes, which therefore separate words. In
        // "foo-bar2" the hyphen ends "foo" and "bar2" follows.
        const bool word = c >= 0 && isWordScalar(static_cast<char32_t>(c));
        if (word && start < 0) {
            start = at;
        } else if (!word && start >= 0) {
            words.push_back(head.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
            start = -1;
        }
    }
    // A word that runs to the end has no separator after it to close it.
    if (start >= 0) {
        words.push_back(head.substr(static_cast<size_t>(start)));
    }
    return words;
}

bool isWordScalar(char32_t c)
{
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isWhitespaceScalar(char32_t c)
{
    // These controls have to be named, since their general category is not a separator one;
    // U+00A0, in contrast, is found by category below.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85) {
        return true;
    }
    if (c < 0x80) {
        return false;
    }
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_ZS_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK)) != 0;
}

std::vector<std::string> splitTokens(std::string_view folded)
{
    std::vector<std::string> tokens;
    const auto* bytes = reinterpret_cast<const uint8_t*>(folded.data());
    const auto length = static_cast<int32_t>(folded.size());
    int32_t start = -1;
    for (int32_t i = 0; i < length;) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // Unlike in splitWords(), ill-formed bytes are not a break here: they stay inside the
        // token.
        const bool space = c >= 0 && isWhitespaceScalar(static_cast<char32_t>(c));
        if (!space && start < 0) {
            start = at;
        } else if (space && start >= 0) {
            tokens.emplace_back(folded.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
            start = -1;
        }
    }
    if (start >= 0) {
        tokens.emplace_back(folded.substr(static_cast<size_t>(start)));
    }
    return tokens;
}

std::vector<std::string> characters(std::string_view text)
{
    std::vector<std::string> result;
    size_t begin = 0;
    const icu::Normalizer2& nfc = normalizer(true);
    forEachCharacterEnd(CharacterWalk(text), [&](int64_t boundary) {
        const auto end = static_cast<size_t>(boundary);
        const std::string_view piece = text.substr(begin, end - begin);
        begin = end;
        // ASCII is already in composed form, so the conversion to UTF-16 and back is spared.
        if (isAscii(piece)) {
            result.emplace_back(piece);
            return true;
        }
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString composed = nfc.normalize(
            icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size()))),
            status);
        std::string out;
        composed.toUTF8String(out);
        result.push_back(std::move(out));
        return true;
    });
    return result;
}

bool oneEditApartUtf8(std::string_view a, std::string_view b)
{
    // Bytes can stand for characters only without CR, because CR LF is one character: "a\r\n" and
    // "a" differ by two bytes but by one character.
    if (isAscii(a) && isAscii(b) && a.find('\r') == std::string_view::npos &&
        b.find('\r') == std::string_view::npos) {
        return oneEditApartSequences(a, b);
    }
    return oneEditApartSequences(characters(a), characters(b));
}

bool containsBytes(std::string_view haystack, std::string_view needle)
{
    if (needle.empty()) {
        return true;
    }
    // Works by lengths, so a zero byte does not end the search. In well-formed UTF-8 a match
    // starts at a scalar, though it may start or end inside a user-perceived character.
    return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

} // namespace quorvel::searchtext
