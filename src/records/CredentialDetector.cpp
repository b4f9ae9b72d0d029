/*
 * Runs a text through a fixed series of rules and reports the first that matches. `match` trims
 * the text, looks for key blocks, provider tokens and JWTs anywhere in it, then checks it line by
 * line for assignments, and tries the randomness test only when the whole text is a single token.
 * The rules share one set of compiled patterns, built on first use. Length limits are checked
 * before the patterns run, to bound the work.
 */
#include "records/CredentialDetector.h"

#include "platform/IcuRegex.h"
#include "platform/UnicodeText.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace quorvel {

namespace {

// Bounds that keep the detector fast on the main thread during capture.
constexpr qsizetype maxScannedUnits = 65536;
// Limits named Units count UTF-16 code units; those named Characters count graphemes, through
// `hasCharacterCountWithin`.
constexpr qsizetype maxAssignmentLines = 200;
constexpr qsizetype maxLineCharacters = 4096;
constexpr qsizetype minValueCharacters = 8;
constexpr qsizetype maxTokenUnits = 8192;
constexpr qsizetype minSecretCharacters = 32;
constexpr qsizetype maxSecretCharacters = 512;
constexpr qsizetype minProviderKeyCharacters = 20;
constexpr qsizetype maxProviderKeyCharacters = 300;
constexpr qsizetype maxJwtCharacters = 8192;
// Sixteen equally frequent characters give log2(16) = 4 bits, so a token needs at least 16
// different characters to reach this.
constexpr double minSecretEntropy = 4.0;

// Vendor token prefixes (fixed for all time) and their bodies, in the order they are tried.
constexpr std::array providerBodies = {
    u"sk_live_[A-Za-z0-9]{16,}",
    u"rk_live_[A-Za-z0-9]{16,}",
    u"pk_live_[A-Za-z0-9]{16,}",
    u"whsec_[A-Za-z0-9]{16,}",
    u"ghp_[A-Za-z0-9]{20,}",
    u"gho_[A-Za-z0-9]{20,}",
    u"github_pat_[A-Za-z0-9_]{22,}",
    u"(?:AKIA|ASIA)[A-Z0-9]{16}",
    u"xox[bp]-[A-Za-z0-9-]{10,}",
    u"AIza[A-Za-z0-9_-]{35}",
    u"SG\\.[A-Za-z0-9_-]{16,}\\.[A-Za-z0-9_-]{16,}",
    u"glpat-[A-Za-z0-9_-]{20,}",
};

// Three base64url segments; the first opens with the encoding of `{"`.
constexpr auto jwtBody = u"eyJ[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}";

// A token must stand on its own: not the tail of a longer base64 or identifier run, and not cut short.
QString bounded(const char16_t* body)
{
    // "AKIA" followed by 17 capitals or digits is refused, because the body ends after 16 and the
    // lookahead then meets one more. As "=" is in the lookbehind, `GITHUB_TOKEN=ghp_...` is not
    // found by this form but by the assignment rule.
    return QStringLiteral("(?<![A-Za-z0-9_+/=-])(?:") + QString::fromUtf16(body) +
           QStringLiteral(")(?![A-Za-z0-9])");
}

// Has no boundary checks because it is used with `matchesWhole`, where the ends of the text are
// the boundaries.
QString grouped(const char16_t* body)
{
    return QStringLiteral("(?:") + QString::fromUtf16(body) + QStringLiteral(")");
}

// Holds the token patterns in two forms: the bounded one finds a token inside a larger text, the
// grouped one tests a whole text.
struct Patterns {
    Patterns()
    {
        for (const char16_t* body : providerBodies) {
            providerTokens.emplace_back(bounded(body));
            providerWhole.emplace_back(grouped(body));
        }
    }

    // Only the opening line is required, so a block that was cut off still matches. The label
    // before "PRIVATE KEY" may be empty.
    IcuRegex privateKeyLine{QStringLiteral("-----BEGIN [A-Z0-9 ]{0,24}PRIVATE KEY-----")};
    std::vector<IcuRegex> providerTokens;
    std::vector<IcuRegex> providerWhole;
    IcuRegex jwtToken{bounded(jwtBody)};
    IcuRegex jwtWhole{grouped(jwtBody)};
    // Case-insensitively: an optional "export" and blanks, a name that contains one of the words, optional
    // blanks, then ":" or "=". Written with a lookahead for the word and possessive runs, which accepts
    // exactly the lines of the plain form "[name]*(WORD)[name]*[ \t]*[:=]" but in linear time: the plain form
    // backtracks quadratically over a long name full of those words, which would stall capture.
    IcuRegex assignmentLead{QStringLiteral("^(?i)(?:export[ \\t]+)?"
                                           "(?=[A-Za-z0-9_.-]*(?:SECRET|TOKEN|PASSWORD|API_?KEY|CREDENTIAL))"
                                           "[A-Za-z0-9_.-]*+[ \\t]*+[:=]")};
    // Has only the small "x" because `isPlaceholder` passes it a lower-cased value.
    IcuRegex maskedValue{QStringLiteral("[x*.\u2026-]+")};
    // This and the next three patterns describe shapes that `isHighEntropySecret` turns away,
    // however varied their characters are.
    IcuRegex hexOnly{QStringLiteral("[0-9a-fA-F]+")};
    IcuRegex uuidShaped{QStringLiteral("[0-9a-fA-F-]{36}")};
    IcuRegex numberLike{QStringLiteral("[0-9.,_+-]+")};
    IcuRegex lettersOnly{QStringLiteral("[A-Za-z]+")};
    IcuRegex tokenCharacters{QStringLiteral("[A-Za-z0-9+/=_.~-]+")};
};

// Compiled once; a compiled pattern is safe to share between threads.
const Patterns& patterns()
{
    static const Patterns instance;
    return instance;
}

// Counts user-perceived characters only when the UTF-16 size leaves the answer open.
bool hasCharacterCountWithin(const QString& text, qsizetype min, qsizetype max)
{
    // Graphemes never outnumber UTF-16 units, so too few units already means too few characters.
    if (text.size() < min) {
        return false;
    }
    if (min == 0 && text.size() <= max) {
        return true; // never more characters than UTF-16 units
    }
    // A size above `max` does not settle the matter: 600 units with many combining marks can still
    // be under 512 characters.
    const qsizetype count = graphemeCount(text);
    return count >= min && count <= max;
}

qsizetype firstAssignmentSeparator(const QString& line)
{
    const auto found =
        std::find_if(line.cbegin(), line.cend(), [](QChar c) { return c == u':' || c == u'='; });
    return found == line.cend() ? -1 : found - line.cbegin();
}

bool containsWhitespace(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), isWhitespaceOrNewline);
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case u'\u0085':
    case u'\u2028':
    case u'\u2029':
        return true;
    default:
        return false;
    }
}

// The non-empty lines of the text, at most `limit` of them.
std::vector<QString> nonEmptyLines(const QString& text, qsizetype limit)
{
    std::vector<QString> lines;
    qsizetype start = 0;
    // The loop runs one step past the last unit so that a final line without a break is closed
    // too. In "a\r\nb" the empty stretch between the two breaks is dropped, which leaves "a" and
    // "b".
    for (qsizetype i = 0; i <= text.size() && qsizetype(lines.size()) < limit; ++i) {
        if (i == text.size() || isLineBreak(text[i])) {
            if (i > start) {
                lines.push_back(text.mid(start, i - start));
            }
            start = i + 1;
        }
    }
    return lines;
}

QString trimmedQuotesAndPunctuation(const QString& value)
{
    static const QString trimmable = QStringLiteral("\"'`,;");
    qsizetype begin = 0;
    qsizetype end = value.size();
    // The `begin < end` test stops a value made only of quotes from running past its end; it comes
    // out empty.
    while (begin < end && trimmable.contains(value[begin])) {
        ++begin;
    }
    while (end > begin && trimmable.contains(value[end - 1])) {
        --end;
    }
    return value.mid(begin, end - begin);
}

bool hasAsciiLetterAndDigit(const QString& text)
{
    bool letter = false;
    bool digit = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        letter = letter || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
        digit = digit || (u >= u'0' && u <= u'9');
    }
    return letter && digit;
}

// Characters that are canonically equivalent count as the same character.
QString characterKey(QStringView character)
{
    // Plain ASCII has nothing to decompose and skips normalization. Otherwise U+00E9 and "e" with
    // U+0301 get the same key, so `entropy` does not depend on how an accent was typed.
    const bool ascii =
        std::all_of(character.begin(), character.end(), [](QChar c) { return c.unicode() < 0x80; });
    return ascii ? character.toString() : character.toString().normalized(QString::NormalizationForm_D);
}

} // namespace

QString CredentialDetector::rawValue(Reason reason)
{
    // Changing one of these strings makes `reasonFromRawValue` return nullopt for a text stored
    // under the old one.
    switch (reason) {
    case Reason::privateKey:
        return QStringLiteral("private key block");
    case Reason::providerKey:
        return QStringLiteral("provider key");
    case Reason::jsonWebToken:
        return QStringLiteral("JWT");
    case Reason::assignment:
        return QStringLiteral("credential assignment");
    case Reason::highEntropy:
        return QStringLiteral("high-entropy string");
    }
    return {};
}

std::optional<CredentialDetector::Reason> CredentialDetector::reasonFromRawValue(const QString& text)
{
    // A new reason must be added to this list as well, or its stored text cannot be read back.
    for (const Reason reason : {Reason::privateKey, Reason::providerKey, Reason::jsonWebToken,
                                Reason::assignment, Reason::highEntropy}) {
        if (text == rawValue(reason)) {
            return reason;
        }
    }
    return std::nullopt;
}

std::optional<CredentialDetector::Match> CredentialDetector::match(const QString& text)
{
    // The size is taken before trimming, and a longer text is skipped whole, not scanned in part.
    if (text.isEmpty() || text.size() > maxScannedUnits) {
        return std::nullopt;
    }
    const QString trimmed = trimmedWhitespaceAndNewlines(text);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const Patterns& p = patterns();
    // The order decides the reason: `TOKEN: ghp_...` with a full token is reported as a provider
    // key, although its line is an assignment too.
    if (p.privateKeyLine.search(trimmed)) {
        return Match{Reason::privateKey};
    }
    for (const IcuRegex& token : p.providerTokens) {
        if (token.search(trimmed)) {
            return Match{Reason::providerKey};
        }
    }
    if (p.jwtToken.search(trimmed)) {
        return Match{Reason::jsonWebToken};
    }
    for (const QString& line : nonEmptyLines(trimmed, maxAssignmentLines)) {
        if (isCredentialAssignment(line)) {
            return Match{Reason::assignment};
        }
    }
    // The unit limit stands before `isHighEntropySecret` because that function may have to count
    // graphemes over the whole token.
    if (containsWhitespace(trimmed) || trimmed.size() > maxTokenUnits || !isHighEntropySecret(trimmed)) {
        return std::nullopt;
    }
    return Match{Reason::highEntropy};
}

bool CredentialDetector::looksLikeCredential(const QString& text)
{
    return match(text).has_value();
}

bool CredentialDetector::isCredentialAssignment(const QString& line)
{
    const QString trimmed = trimmedHorizontalWhitespace(line);
    // A minimum of 0 lets lines of ordinary length pass without counting graphemes. Lines that
    // begin as "#" or "//" comments never count as assignments.
    if (!hasCharacterCountWithin(trimmed, 0, maxLineCharacters) || trimmed.startsWith(u'#') ||
        trimmed.startsWith(u"//")) {
        return false;
    }
    const qsizetype separator = firstAssignmentSeparator(trimmed);
    // The name ends at the first ":" or "=", so the pattern never needs to look past it.
    if (separator < 0 || !patterns().assignmentLead.search(trimmed.left(separator + 1))) {
        return false;
    }
    // For `API_TOKEN="abc12345";` the blanks go first, then the quotes and the semicolon, which
    // leaves `abc12345`, just long enough at 8 characters.
    const QString value =
        trimmedQuotesAndPunctuation(trimmedHorizontalWhitespace(trimmed.mid(separator + 1)));
    // Refusing white space keeps out prose such as "Password: ask your admin".
    return hasCharacterCountWithin(value, minValueCharacters, maxLineCharacters) &&
           !containsWhitespace(value) && !isPlaceholder(value);
}

bool CredentialDetector::isPlaceholder(const QString& value)
{
    // These openings mark variable references and templates, such as `$TOKEN`, `<api-key>` or
    // `{{token}}`; "${" counts anywhere, since it can follow a fixed prefix.
    if (value.startsWith(u'$') || value.startsWith(u'<') || value.startsWith(u'{') || value.contains(u"${")) {
        return true;
    }
    const QString lower = lowerCased(value);
    // The value is lower-cased for the comparison, so words added to either list must be in lower
    // case.
    for (const auto* word : {u"changeme", u"placeholder", u"example", u"redacted"}) {
        if (lower.contains(QStringView(word))) {
            return true;
        }
    }
    // These count only at the start, because they are short enough to turn up inside other values:
    // "latest-build7" contains "test-" but is not a placeholder.
    for (const auto* start : {u"your", u"my-", u"test-", u"fake", u"dummy"}) {
        if (lower.startsWith(QStringView(start))) {
            return true;
        }
    }
    return patterns().maskedValue.matchesWhole(lower);
}

bool CredentialDetector::isHighEntropySecret(const QString& token)
{
    const Patterns& p = patterns();
    // All conditions must hold, and they stop at the first failure, so the entropy sum, which
    // builds a table of characters, comes last. The tests for "://", "@" and slashes keep out
    // URLs, mail addresses and paths.
    return hasCharacterCountWithin(token, minSecretCharacters, maxSecretCharacters) &&
           !containsWhitespace(token) && !token.contains(u"://") && !token.contains(u'@') &&
           !token.contains(u'/') && !token.contains(u'\\') && !p.hexOnly.matchesWhole(token) &&
           !p.uuidShaped.matchesWhole(token) && !p.numberLike.matchesWhole(token) &&
           !p.lettersOnly.matchesWhole(token) && hasAsciiLetterAndDigit(token) &&
           p.tokenCharacters.matchesWhole(token) && entropy(token) >= minSecretEntropy;
}

double CredentialDetector::entropy(const QString& text)
{
    QHash<QString, qsizetype> counts;
    const QList<qsizetype> ends = graphemeEnds(text);
    qsizetype start = 0;
    // Each entry is where a grapheme ends, so the next one starts there.
    for (const qsizetype end : ends) {
        ++counts[characterKey(QStringView(text).mid(start, end - start))];
        start = end;
    }
    const auto total = ends.size();
    double bits = 0.0;
    // Adds -p * log2(p) for each distinct character. "aabb" has two shares of 0.5, which give 0.5
    // + 0.5 = 1 bit. Without characters the loop does not run, so nothing is divided by zero.
    for (const qsizetype count : std::as_const(counts)) {
        const double share = double(count) / double(total);
        bits -= share * std::log2(share);
    }
    return bits;
}

bool CredentialDetector::isProviderKey(const QString& text)
{
    // "AKIA" and its 16 characters make exactly the minimum of 20. A 15-character "xoxb-" token
    // fits its pattern but is refused here, while `match` accepts it.
    if (!hasCharacterCountWithin(text, minProviderKeyCharacters, maxProviderKeyCharacters)) {
        return false;
    }
    const auto& whole = patterns().providerWhole;
    return std::any_of(whole.begin(), whole.end(),
                       [&](const IcuRegex& token) { return token.matchesWhole(text); });
}

bool CredentialDetector::isJWT(const QString& text)
{
    // No minimum is needed, since the pattern itself takes at least 11 + 1 + 8 + 1 + 8 = 29
    // characters.
    return hasCharacterCountWithin(text, 0, maxJwtCharacters) && patterns().jwtWhole.matchesWhole(text);
}

} // namespace quorvel
