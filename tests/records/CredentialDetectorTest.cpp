/*
 * Pins down when a text is judged to hold a credential: which reason it gets, where a token may
 * begin and end, and the exact lengths at which the answer flips. Helpers build sample tokens from
 * a prefix and a repeating body, and tables of such samples go either through match, by way of
 * reasonOf, or through one of the narrower predicates. The two routes differ in strictness: match
 * can find a key or token inside longer text, whereas isProviderKey and isJWT need the whole
 * string to be the token. As match gives one reason only, the order of its rules affects what a
 * sample must look like.
 */
#include "records/CredentialDetector.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace quorvel;

namespace {

using Reason = CredentialDetector::Reason;

// Test tokens are assembled at run time from a prefix and a generated body, so the sources hold nothing that
// looks like a real secret.
const QString alphanumerics = QStringLiteral("q7Wm2ZkR9xLp4TbN8vHc1YdJ6fGs3KtA0uE5rPnBhVjXe");
const QString upperAndDigits = QStringLiteral("Q7WM2ZR9XLP4TBN8VHC1YDJ6FG3");

// Repeats the characters in order until length is reached, so equal arguments give equal text on
// each run. The default set holds 45 different characters, so filler(32) repeats none and has
// log2(32) = 5 bits per character, above the 4 bits the entropy rule asks for. Changing a set also
// shifts the entropy of the samples built from it.
QString filler(qsizetype length, const QString& characters = alphanumerics)
{
    QString text;
    for (qsizetype i = 0; i < length; ++i) {
        // The index wraps around by remainder, so characters must not be empty unless length is
        // zero.
        text += characters[i % characters.size()];
    }
    return text;
}

// keyType brings its own closing blank, as in "RSA ", because none is added before PRIVATE. An
// empty keyType gives the header without a type.
QString pemHeader(const QString& keyType)
{
    return QStringLiteral("-----BEGIN ") + keyType + QStringLiteral("PRIVATE") + QStringLiteral(" KEY-----");
}

// The arguments count generated characters only; eyJ and the two dots add 5. The default token
// thus has 3 + 8 + 1 + 8 + 1 + 8 = 29 characters.
QString jwt(qsizetype first = 8, qsizetype second = 8, qsizetype third = 8)
{
    return QStringLiteral("eyJ") + filler(first) + u'.' + filler(second) + u'.' +
           filler(third, upperAndDigits);
}

// Reduces the result of match to its reason. An empty optional equals no Reason, so comparing the
// result with a Reason is simply false when nothing was found.
std::optional<Reason> reasonOf(const QString& text)
{
    const auto found = CredentialDetector::match(text);
    return found ? std::optional(found->reason) : std::nullopt;
}

struct Vendor {
    QString prefix;
    QString body;      // the shortest body the vendor pattern accepts
    QString shortBody; // one character too short
};

// Several tests loop over this table, so a new entry is at once tried inside sentences, one
// character too short, and glued to a preceding character. An entry whose body has an exact length
// must also be added to the prefix filter in the exact-length test, which otherwise skips it.
std::vector<Vendor> vendors()
{
    // minimum leaves out the prefix: sk_live_ with 16 gives a token of 24 characters and a too
    // short one of 23.
    const auto plain = [](const char16_t* prefix, qsizetype minimum) {
        return Vendor{QString::fromUtf16(prefix), filler(minimum), filler(minimum - 1)};
    };
    const auto from = [](const char16_t* prefix, qsizetype minimum, const QString& characters) {
        return Vendor{QString::fromUtf16(prefix), filler(minimum, characters),
                      filler(minimum - 1, characters)};
    };
    // Dashes and underscores recur throughout the body, so a pattern that took only letters and
    // digits would stop too early and miss the token.
    const QString withDashes = QStringLiteral("a-7_Kd9-x_2P");
    return {
        plain(u"sk_live_", 16),
        plain(u"rk_live_", 16),
        plain(u"pk_live_", 16),
        plain(u"whsec_", 16),
        plain(u"ghp_", 20),
        plain(u"gho_", 20),
        from(u"github_pat_", 22, QStringLiteral("11AbC_9dEf_")),
        from(u"AKIA", 16, upperAndDigits),
        from(u"ASIA", 16, upperAndDigits),
        from(u"xoxb-", 10, QStringLiteral("1234-abcd-")),
        from(u"xoxp-", 10, QStringLiteral("1234-abcd-")),
        from(u"AIza", 35, withDashes),
        {QStringLiteral("SG."), filler(16, withDashes) + u'.' + filler(16),
         filler(16, withDashes) + u'.' + filler(15)},
        from(u"glpat-", 20, withDashes),
    };
}

} // namespace

// Checks both directions against texts written out here, so changing rawValue and
// reasonFromRawValue together would still fail.
TEST(CredentialDetector, ReasonsRoundTripThroughTheirStoredText)
{
    const std::pair<Reason, const char16_t*> reasons[] = {
        {Reason::privateKey, u"private key block"},
        {Reason::providerKey, u"provider key"},
        {Reason::jsonWebToken, u"JWT"},
        {Reason::assignment, u"credential assignment"},
        {Reason::highEntropy, u"high-entropy string"},
    };
    for (const auto& [reason, raw] : reasons) {
        EXPECT_EQ(CredentialDetector::rawValue(reason), QString::fromUtf16(raw));
        EXPECT_EQ(CredentialDetector::reasonFromRawValue(QString::fromUtf16(raw)), reason);
    }
    // Near misses: other letter case, a trailing blank and a cut-off text give no reason, so the
    // lookup must neither trim nor ignore case.
    for (const auto* unknown : {u"", u"jwt", u"provider key ", u"private key"}) {
        EXPECT_FALSE(CredentialDetector::reasonFromRawValue(QString::fromUtf16(unknown)).has_value());
    }
}

TEST(CredentialDetector, EmptyOrBlankTextIsNoCredential)
{
    // The last text has white space outside ASCII: a line separator, a no-break space and an
    // ideographic space.
    for (const auto* text : {u"", u"   ", u"\n\t \r\n", u"\u2028\u00a0\u3000"}) {
        EXPECT_FALSE(CredentialDetector::match(QString::fromUtf16(text)).has_value());
    }
    EXPECT_FALSE(CredentialDetector::looksLikeCredential(QString()));
    EXPECT_TRUE(CredentialDetector::looksLikeCredential(pemHeader({})));
}

// The samples hold text that more than one rule could claim. Private key comes before provider
// key, then JWT, then assignment. The rank of the rule decides, not the position in the text: in
// the second case the JWT stands first, yet the provider key after it gives the reason.
TEST(CredentialDetector, FirstMatchingRuleGivesTheReason)
{
    const QString github = QStringLiteral("ghp_") + filler(30);
    const QString stripe = QStringLiteral("sk_live_") + filler(24);
    const struct {
        QString text;
        Reason reason;
    } cases[] = {
        {pemHeader(QStringLiteral("RSA ")) + u'\n' + filler(64) + u'\n' + stripe, Reason::privateKey},
        {QStringLiteral("token ") + jwt() + QStringLiteral(" and ") + stripe, Reason::providerKey},
        {QStringLiteral("API_TOKEN: ") + jwt(), Reason::jsonWebToken},
        // Glued to "=", neither a token nor a JWT stands on its own; the line is still an assignment.
        {QStringLiteral("API_TOKEN=") + jwt(), Reason::assignment},
        {QStringLiteral("export GITHUB_TOKEN=") + github, Reason::assignment},
        {QStringLiteral("  \n") + github + QStringLiteral("\n\n"), Reason::providerKey},
        {filler(40), Reason::highEntropy},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reasonOf(c.text), c.reason) << c.text.toStdString();
    }
}

// The header may follow other text on its line, and no END line is needed. The closing blank
// counts towards the key type's limit of 24: 23 letters and a blank are found, 24 letters and a
// blank are not.
TEST(CredentialDetector, FindsPrivateKeyBoundaryLines)
{
    const struct {
        QString keyType;
        bool found;
    } cases[] = {
        {QString(), true},
        {QStringLiteral("RSA "), true},
        {QStringLiteral("EC "), true},
        {QStringLiteral("OPENSSH "), true},
        {QStringLiteral("ENCRYPTED "), true},
        {QString(23, u'A') + u' ', true},  // 24 characters of key type
        {QString(24, u'A') + u' ', false}, // 25
        {QStringLiteral("rsa "), false},   // case-sensitive
        {QStringLiteral("RSA-"), false},
    };
    for (const auto& c : cases) {
        const QString text =
            QStringLiteral("Here it is: ") + pemHeader(c.keyType) + QStringLiteral("\nMIIE\n");
        // A false row only rules out the private key reason; it does not say that no other rule
        // matches.
        EXPECT_EQ(reasonOf(text) == Reason::privateKey, c.found) << c.keyType.toStdString();
    }
    // Stricter than the loop above: a public key block must give no reason at all.
    EXPECT_FALSE(reasonOf(QStringLiteral("-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----")));
}

TEST(CredentialDetector, TextsAboveTheUtf16LimitAreNeverScanned)
{
    const QString header = pemHeader(QStringLiteral("RSA ")) + u'\n';
    // units is the length of the whole text. The header with its line feed takes 32, so
    // blockOf(65536) adds 65,504 filler characters.
    const auto blockOf = [&](qsizetype units) { return header + filler(units - header.size()); };

    EXPECT_EQ(reasonOf(blockOf(2000)), Reason::privateKey);
    // The header stands at the very start of each block, so only the total length can change the
    // answer: 65,536 units are still scanned, one more is not.
    EXPECT_EQ(reasonOf(blockOf(65536)), Reason::privateKey);
    EXPECT_FALSE(reasonOf(blockOf(65537)));
    EXPECT_FALSE(reasonOf(blockOf(70000)));
    // The limit counts UTF-16 units, not characters: 32,768 emoji are 65,536 units.
    QString emoji;
    // With the header this makes 65,568 units but only 32,800 characters, so a limit counted in
    // characters would wrongly let the text through.
    for (int i = 0; i < 32768; ++i) {
        emoji += QStringLiteral("\U0001F511");
    }
    EXPECT_FALSE(reasonOf(header + emoji));
    // Surrounding white space counts too: the limit applies before trimming.
    EXPECT_FALSE(reasonOf(header + QString(65536, u' ')));
}

TEST(CredentialDetector, FindsEachVendorTokenInASentence)
{
    for (const Vendor& v : vendors()) {
        const QString token = v.prefix + v.body;
        // The same token is tried before a full stop, alone, in brackets, and between a tab and a
        // line break. None of these neighbours may be needed for a match or prevent one.
        for (const QString& sentence : {QStringLiteral("my key is ") + token + u'.', token,
                                        QStringLiteral("(") + token + QStringLiteral("), then"),
                                        QStringLiteral("key:\t") + token + QStringLiteral("\nnext line")}) {
            EXPECT_EQ(reasonOf(sentence), Reason::providerKey) << sentence.toStdString();
        }
        const QString tooShort = QStringLiteral("my key is ") + v.prefix + v.shortBody + u'.';
        // An empty result means that no rule matched, so a token that is too short must not turn
        // up under another reason either.
        EXPECT_FALSE(reasonOf(tooShort)) << tooShort.toStdString();
    }
}

TEST(CredentialDetector, VendorTokenGluedToAPrecedingCharacterIsNotFound)
{
    for (const Vendor& v : vendors()) {
        // A prefix right after one of these characters counts as the middle of a longer word, even
        // though the body behind it is complete. The check covers punctuation such as "/" and "="
        // as well as letters and digits.
        for (const char16_t glue : {u'a', u'Z', u'7', u'/', u'+', u'=', u'_', u'-'}) {
            const QString text = QStringLiteral("my key is ") + QChar(glue) + v.prefix + v.body + u'.';
            EXPECT_FALSE(reasonOf(text)) << text.toStdString();
        }
    }
}

TEST(CredentialDetector, ExactLengthVendorTokenFollowedByALetterOrDigitIsNotFound)
{
    // Bodies of open length simply grow with a following letter; the exact-length ones must end there.
    for (const Vendor& v : vendors()) {
        // AKIA and ASIA take exactly 16 characters after the prefix, AIza exactly 35. This list
        // has to keep up with the exact-length entries in vendors().
        if (v.prefix != u"AKIA" && v.prefix != u"ASIA" && v.prefix != u"AIza") {
            continue;
        }
        for (const char16_t follower : {u'A', u'z', u'0'}) {
            const QString text = QStringLiteral("my key is ") + v.prefix + v.body + QChar(follower) + u'.';
            EXPECT_FALSE(reasonOf(text)) << text.toStdString();
        }
        // These characters end the token. The underscore does so although the AIza body may itself
        // contain underscores, and é does so although it is a letter, so the end check must not be
        // widened to the body's characters or to Unicode letters.
        for (const char16_t follower : {u'.', u',', u'_', u'\n', u'\u00e9'}) {
            const QString text = QStringLiteral("my key is ") + v.prefix + v.body + QChar(follower) + u' ';
            EXPECT_EQ(reasonOf(text), Reason::providerKey) << text.toStdString();
        }
    }
}

// Two limits apply together: the vendor's own minimum body, and 20 to 300 characters for the whole
// text. xoxb- with 14 more has enough body, as 10 suffice, but fails with 19 in all. sk_live_ with
// 292 more makes exactly 300.
TEST(CredentialDetector, ProviderKeyMustBeTheWholeText)
{
    const QString slack = QStringLiteral("xoxb-");
    // The text is judged without trimming. A line feed after the key must be refused too, which a
    // plain $ at the end of a regular expression would let through.
    const struct {
        QString text;
        bool expected;
    } cases[] = {
        {QStringLiteral("sk_live_") + filler(16), true},
        {QStringLiteral("AKIA") + filler(16, upperAndDigits), true}, // 20 characters
        {slack + filler(15), true},                                  // 20 characters
        {slack + filler(14), false},                                 // 19: shorter than any accepted text
        {QStringLiteral("sk_live_") + filler(292), true},            // 300 characters
        {QStringLiteral("sk_live_") + filler(293), false},
        {QStringLiteral("sk_live_") + filler(16) + u'\n', false},
        {u' ' + QStringLiteral("sk_live_") + filler(16), false},
        {QStringLiteral("key sk_live_") + filler(16), false},
        {QStringLiteral("AKIA") + filler(17, upperAndDigits), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CredentialDetector::isProviderKey(c.text), c.expected) << c.text.toStdString();
    }
}

TEST(CredentialDetector, FindsJsonWebTokens)
{
    // Each part needs at least 8 characters, not counting the eyJ of the first; the three rows
    // with a 7 shorten one part at a time. The rows after them break the capital J, the start of
    // the token and the single dots.
    const struct {
        QString text;
        bool found;
    } cases[] = {
        {QStringLiteral("Authorization: Bearer ") + jwt(), true},
        {QStringLiteral("see ") + jwt(40, 120, 43) + QStringLiteral(" here"), true},
        {QStringLiteral("see ") + jwt(7, 8, 8) + u' ', false},
        {QStringLiteral("see ") + jwt(8, 7, 8) + u' ', false},
        {QStringLiteral("see ") + jwt(8, 8, 7) + u' ', false},
        {QStringLiteral("see eyj") + jwt().mid(3) + u' ', false},
        {QStringLiteral("see /") + jwt() + u' ', false},
        {QStringLiteral("see ") + jwt().replace(u'.', QStringLiteral("..")) + u' ', false},
    };
    for (const auto& c : cases) {
        // False rows exclude the JWT reason alone, so another rule may still match the text.
        EXPECT_EQ(reasonOf(c.text) == Reason::jsonWebToken, c.found) << c.text.toStdString();
    }
}

TEST(CredentialDetector, JwtMustBeTheWholeText)
{
    EXPECT_TRUE(CredentialDetector::isJWT(jwt()));
    // 21 is the length of everything before the last part: eyJ, 8 characters, a dot, 8 characters
    // and a dot.
    EXPECT_TRUE(CredentialDetector::isJWT(jwt(8, 8, 8192 - 21)));  // 8,192 characters
    EXPECT_FALSE(CredentialDetector::isJWT(jwt(8, 8, 8192 - 20))); // 8,193
    EXPECT_FALSE(CredentialDetector::isJWT(jwt() + u'\n'));
    EXPECT_FALSE(CredentialDetector::isJWT(QStringLiteral("Bearer ") + jwt()));
    EXPECT_FALSE(CredentialDetector::isJWT(jwt(8, 8, 7)));
}

// A line counts when a name without blanks, optionally after the word export, contains a
// credential word in upper or lower case and is followed by "=" or ":" and a value that is long
// enough and no placeholder. A blank inside the name spoils it, which is why "let token =" is
// refused.
TEST(CredentialDetector, JudgesCredentialAssignmentLines)
{
    // At 20 characters this is well above the minimum of 8, so in the rows that use it the name,
    // the separator or a comment mark decides.
    const QString value = filler(20);
    // The value's length is taken after the quotes and closing punctuation are removed: 7
    // characters inside '...'; make 10 in all, but only 7 count and the line is refused. Four
    // accented letters built from two units each are likewise 4 characters, not 8.
    const struct {
        // The line limit of 4,096 is counted in characters as well. TOKEN= takes 6, so 2,044 pairs
        // of letter and emoji make 6 + 4,088 = 4,094 and are accepted, although they fill 6,138
        // units. With 2,045 pairs and an x it is 4,097 and refused; if each emoji merged with its
        // letter, the count would be 2,052 and the line would be accepted.
        QString line;
        // Placeholder values give false although they are long enough. The rule is narrow at its
        // edges: eight x are a placeholder, seven x and an a are not, and test-token-1234 is one
        // whereas testing-1234 is not.
        bool expected;
    } cases[] = {
        {QStringLiteral("export API_TOKEN=") + value, true},
        {QStringLiteral("API_TOKEN=") + value, true},
        {QStringLiteral(" \texport\tapi_token = ") + value + QStringLiteral(" \t"), true},
        {QStringLiteral("db.Password: ") + value, true},
        {QStringLiteral("APIKEY=") + value, true},
        {QStringLiteral("stripe-api_key=") + value, true},
        {QStringLiteral("AWS_CREDENTIALS=") + value, true},
        {QStringLiteral("client_secret:") + value, true},
        {QStringLiteral("# export API_TOKEN=") + value, false},
        {QStringLiteral("  # API_TOKEN=") + value, false},
        {QStringLiteral("// API_TOKEN=") + value, false},
        {QStringLiteral("USERNAME=") + value, false},
        {QStringLiteral("API TOKEN=") + value, false},
        {QStringLiteral("let token = ") + value, false},
        {QStringLiteral("API_TOKEN ") + value, false},
        {QStringLiteral("SECRETSECRETSECRET x=") + value, false},
        {QStringLiteral("export") + QStringLiteral(" ") + QStringLiteral("token x=") + value, false},
        {QStringLiteral("xTokenx\t:\t") + value, true},
        {QStringLiteral("exportPASSWORD=") + value, true},
        // The value: quotes, backquotes, commas and semicolons around it do not count.
        {QStringLiteral("const API_TOKEN = \"") + value + QStringLiteral("\";"),
         false}, // "const" then a blank
        {QStringLiteral("API_TOKEN = \"") + value + QStringLiteral("\";"), true},
        {QStringLiteral("API_TOKEN = '") + filler(7) + QStringLiteral("';"), false},
        {QStringLiteral("API_TOKEN = `") + filler(8) + QStringLiteral("`,"), true},
        {QStringLiteral("SECRET=") + filler(7), false},
        {QStringLiteral("SECRET=") + filler(8), true},
        {QStringLiteral("TOKEN: a=") + filler(8), true}, // the value starts after the first separator
        {QStringLiteral("PASSWORD=correct horse battery staple"), false},
        // Lengths count user-perceived characters, not UTF-16 units.
        {QStringLiteral("SECRET=") + QString(QStringLiteral("e\u0301")).repeated(8), true},
        {QStringLiteral("SECRET=") + QString(QStringLiteral("e\u0301")).repeated(4), false},
        {QStringLiteral("SECRET=") + QString(QStringLiteral("\U0001F511")).repeated(7), false},
        {QStringLiteral("TOKEN=") + filler(4090), true},  // a line of 4,096 characters
        {QStringLiteral("TOKEN=") + filler(4091), false}, // 4,097
        // An emoji after a Devanagari letter is a character of its own, not part of the letter.
        {QStringLiteral("TOKEN=\u0915\U0001F600\U0001F600\U0001F600\U0001F600"), false},
        {QStringLiteral("TOKEN=\u0915\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600"),
         true},
        {QStringLiteral("TOKEN=") + QStringLiteral("\u0915\U0001F600").repeated(2044), true},         // 4,094
        {QStringLiteral("TOKEN=") + QStringLiteral("\u0e01\U0001F600").repeated(2045) + u'x', false}, // 4,097
        // Placeholders.
        {QStringLiteral("PASSWORD=changeme123"), false},
        {QStringLiteral("PASSWORD=ChangeMe-Now"), false},
        {QStringLiteral("SECRET=$SECRET_FROM_ENV"), false},
        {QStringLiteral("SECRET=abc${REF}defgh"), false},
        {QStringLiteral("SECRET=<your-secret>"), false},
        {QStringLiteral("SECRET={{vault_ref}}"), false},
        {QStringLiteral("TOKEN=your_token_here"), false},
        {QStringLiteral("TOKEN=My-token-1234"), false},
        {QStringLiteral("TOKEN=test-token-1234"), false},
        {QStringLiteral("TOKEN=fake_token_1234"), false},
        {QStringLiteral("TOKEN=DummyValue1"), false},
        {QStringLiteral("TOKEN=an_example_1234"), false},
        {QStringLiteral("TOKEN=PLACEHOLDER"), false},
        {QStringLiteral("TOKEN=[REDACTED]"), false},
        {QStringLiteral("TOKEN=xxxxxxxx"), false},
        {QStringLiteral("TOKEN=XXXX-XXXX"), false},
        {QStringLiteral("TOKEN=********"), false},
        {QStringLiteral("TOKEN=\u2026\u2026\u2026\u2026\u2026\u2026\u2026\u2026"), false},
        {QStringLiteral("TOKEN=xxxxxxxa"), true},
        {QStringLiteral("TOKEN=testing-1234"), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CredentialDetector::isCredentialAssignment(c.line), c.expected)
            << c.line.left(80).toStdString();
    }
}

TEST(CredentialDetector, SplitsAssignmentsAtEveryLineBreak)
{
    const QString assignment = QStringLiteral("API_TOKEN=") + filler(20);
    // Next line, line separator and paragraph separator must split the text just as LF, CR and CR
    // LF do.
    for (const auto* lineBreak : {u"\n", u"\r", u"\r\n", u"\v", u"\f", u"\u0085", u"\u2028", u"\u2029"}) {
        // Unsplit, the assignment would be the tail of a comment line.
        const QString text = QStringLiteral("# settings") + QString::fromUtf16(lineBreak) + assignment;
        EXPECT_EQ(reasonOf(text), Reason::assignment) << QString::fromUtf16(lineBreak).toStdString();
    }
}

TEST(CredentialDetector, TestsOnlyTheFirstTwoHundredNonEmptyLines)
{
    const auto textWithAssignmentOnLine = [](int line) {
        QString text;
        for (int i = 1; i < line; ++i) {
            text += QStringLiteral("note %1\n\n\r\n").arg(i); // empty lines in between do not count
        }
        return text + QStringLiteral("API_TOKEN=") + filler(20);
    };
    EXPECT_EQ(reasonOf(textWithAssignmentOnLine(200)), Reason::assignment);
    EXPECT_FALSE(reasonOf(textWithAssignmentOnLine(201)));
}

TEST(CredentialDetector, JudgesHighEntropyTokens)
{
    // Mixed-case hexadecimal, so that only its shape, not its entropy, rules it out.
    const QString hex = filler(32, QStringLiteral("0123456789abcdefABCDEF"));
    // Groups of 8, 4, 4, 4 and 12 digits. With its dashes the token has 36 characters at about 4.4
    // bits each, so it passes the length and entropy limits and only the check for the UUID form
    // can refuse it.
    const QString uuidShaped = hex.left(8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' +
                               hex.mid(16, 4) + u'-' + hex.mid(20);
    // Accepted tokens have 32 to 512 characters; letters alone or hexadecimal digits alone are
    // refused. The limit of 4 bits is inclusive: 16 different characters, three times each, give
    // log2(16) = 4, whereas 15 different ones spread over 48 places give about 3.9.
    const struct {
        QString token;
        bool expected;
    } cases[] = {
        {filler(40), true},
        {filler(32), true},
        {filler(31), false},
        {filler(512), true},
        {filler(513), false},
        {filler(20) + QStringLiteral("+=_.~-") + filler(20, upperAndDigits), true},
        {filler(40, QStringLiteral("9f86d0A1B2c3D4e5F67")), false},                 // only hexadecimal digits
        {uuidShaped, false},                                                        // UUID
        {filler(40, QStringLiteral("qWmZkRxLpTbNvHcYdJfGsKtAuErPnBhVjXe")), false}, // only letters
        {filler(20) + u'/' + filler(20, upperAndDigits), false},
        {filler(20) + u'\\' + filler(20, upperAndDigits), false},
        {filler(20) + u'@' + filler(20, upperAndDigits), false},
        {filler(20) + u'!' + filler(20, upperAndDigits), false},
        {filler(20) + u'\u00e9' + filler(20, upperAndDigits), false},
        {filler(20) + u' ' + filler(20, upperAndDigits), false},
        {filler(40, QStringLiteral("ab12")), false},            // entropy 2 bits
        {filler(48, QStringLiteral("abcdefghijklmno1")), true}, // exactly 4 bits
        {filler(48, QStringLiteral("abcdefghijklmn1")), false}, // just under 4 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CredentialDetector::isHighEntropySecret(c.token), c.expected) << c.token.toStdString();
        // match must agree with the predicate, so no earlier rule may claim one of the accepted
        // tokens.
        EXPECT_EQ(reasonOf(c.token) == Reason::highEntropy, c.expected) << c.token.toStdString();
    }
}

// Entropy is the sum of -p * log2(p) over the share p of each different user-perceived character.
// In "aabb" both shares are 1/2, which gives 1 bit.
TEST(CredentialDetector, EntropyIsBitsPerCharacter)
{
    // Empty text must give 0; a NaN from dividing by a length of zero would fail the comparison.
    const struct {
        QString text;
        // Splitting the text wrongly shows up in the number. With CR and LF counted apart, the CR
        // LF row would have three equal shares and give log2(3), about 1.58, instead of 1. The
        // last row would give the same 1.58 if its first emoji joined the letter before it.
        double bits;
    } cases[] = {
        {QString(), 0.0},
        {QStringLiteral("aaaa"), 0.0},
        {QStringLiteral("ab"), 1.0},
        {QStringLiteral("abcd"), 2.0},
        {QStringLiteral("aabb"), 1.0},
        {QStringLiteral("e\u0301\u00e9"), 0.0}, // canonically equivalent characters
        {QStringLiteral("\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD"),
         0.0},                                     // one character of four units, twice
        {QStringLiteral("a\r\na\r\n"), 1.0},       // CR LF is one character
        {QStringLiteral("\u0915\U0001F600"), 1.0}, // two characters, however a script joins its letters
        {QStringLiteral("\u1780\U0001F600\U0001F600\u1780"), 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(CredentialDetector::entropy(c.text), c.bits) << c.text.toStdString();
    }
}
