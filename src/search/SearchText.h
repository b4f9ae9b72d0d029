#pragma once

#include <QStringView>
#include <string>
#include <string_view>
#include <vector>

// Text primitives shared by the search: folding to UTF-8, user-perceived characters, word splitting and the
// one-edit comparison. Everything here is a pure function, safe on any thread.
namespace quorvel::searchtext {

// Case- and diacritic-insensitive fold, independent of the locale: canonical decomposition, non-spacing
// marks dropped, recomposition, full case folding. Pure ASCII takes a lower-casing shortcut with the same
// result.
std::string foldUtf8(QStringView text);

bool isAscii(std::string_view text);

// Number of user-perceived characters (extended grapheme clusters) of UTF-8 text.
size_t graphemeCount(std::string_view text);

// Byte length of the first `count` user-perceived characters (the whole text when it has fewer).
size_t graphemePrefixBytes(std::string_view text, size_t count);

// The first 32,768 user-perceived characters split at every scalar that is not a letter, mark or number;
// empty pieces dropped, everything else kept in order (duplicates and long pieces included).
std::vector<std::string_view> splitWords(std::string_view folded);

// Letters, marks and numbers: what words are made of.
bool isWordScalar(char32_t c);

// White space and line breaks as the query language splits them (tab..CR, U+0085, Zs, Zl, Zp).
bool isWhitespaceScalar(char32_t c);

// The folded text split at white space; runs of white space give no empty tokens.
std::vector<std::string> splitTokens(std::string_view folded);

// The user-perceived characters of UTF-8 text, each in canonical composed form, so that canonically
// equivalent characters compare equal.
std::vector<std::string> characters(std::string_view text);

// Whether two character sequences differ by at most one replacement, insertion, deletion or swap of two
// neighbours.
template <typename Seq> bool oneEditApartSequences(const Seq& a, const Seq& b)
{
    const size_t n = a.size();
    const size_t m = b.size();
    if ((n > m ? n - m : m - n) > 1) {
        return false;
    }
    const size_t shorter = n < m ? n : m;
    size_t i = 0;
    while (i < shorter && a[i] == b[i]) {
        ++i;
    }
    if (i == shorter && n == m) {
        return true;
    }
    auto tailsEqual = [&](size_t fromA, size_t fromB) {
        if (n - fromA != m - fromB) {
            return false;
        }
        for (size_t k = 0; fromA + k < n; ++k) {
            if (!(a[fromA + k] == b[fromB + k])) {
                return false;
            }
        }
        return true;
    };
    if (n == m) {
        if (tailsEqual(i + 1, i + 1)) {
            return true;
        }
        return i + 1 < n && a[i] == b[i + 1] && a[i + 1] == b[i] && tailsEqual(i + 2, i + 2);
    }
    return n > m ? tailsEqual(i + 1, i) : tailsEqual(i, i + 1);
}

// One-edit comparison of UTF-8 texts over user-perceived characters (bytes when both are ASCII).
bool oneEditApartUtf8(std::string_view a, std::string_view b);

// Whether `needle` occurs in `haystack` as a byte substring (an empty needle always does).
bool containsBytes(std::string_view haystack, std::string_view needle);

} // namespace quorvel::searchtext
