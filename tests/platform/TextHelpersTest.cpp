#include "platform/Base64.h"
#include "platform/CharacterWalk.h"
#include "platform/UnicodeText.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(Base64Strict, AcceptsOnlyCanonicalPaddedText)
{
    struct Case {
        const char16_t* text;
        bool valid;
    };
    const Case cases[] = {
        {u"", true},          {u"Zg==", true},      {u"Zm8=", true},     {u"Zm9v", true},
        {u"Zg", false},       {u"Zg=", false},      {u"Zh==", false}, // non-zero bits under the padding
        {u"Zm9vZh==", false}, {u"Zm9vZm9=", false}, {u"Zm9vZm8=", true}, {u"Zm9v\n", false},
        {u" Zm9v", false},    {u"Zm 9v", false},    {u"Zm9-", false},    {u"Z===", false},
        {u"=Zm9", false},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(decodeBase64Strict(QByteArrayView(text.toLatin1())).has_value(), c.valid)
            << text.toStdString();
        EXPECT_EQ(decodeBase64Strict(QStringView(c.text)).has_value(), c.valid)
            << QString::fromUtf16(c.text).toStdString();
    }
    EXPECT_EQ(*decodeBase64Strict(u"Zm8="), QByteArray("fo"));
    EXPECT_FALSE(decodeBase64Strict(u"Zm9\u00e9").has_value()); // a letter outside ASCII
}

// Every length of bytes decodes back as the library's own decoder reads it, and any character outside the
// alphabet, at any place, refuses the text.
TEST(Base64Strict, DecodesWhatTheEncoderWroteAndRefusesAnyStrayCharacter)
{
    QByteArray bytes;
    for (int length = 0; length <= 70; ++length) {
        SCOPED_TRACE(length);
        const QByteArray text = bytes.toBase64();
        const std::optional<QByteArray> decoded = decodeBase64Strict(QByteArrayView(text));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, bytes);
        EXPECT_EQ(decodedBase64Size(text), bytes.size());
        for (qsizetype at = 0; at < text.size(); ++at) {
            for (const char stray : {'=', '-', '_', ' ', '\n', '\0', '\x80', '\xff'}) {
                // "=" in the last group can make another valid text ("AAA=" to "AA=="); it is refused
                // anywhere before it.
                if (text[at] == stray || (stray == '=' && at >= text.size() - 4)) {
                    continue;
                }
                QByteArray damaged = text;
                damaged[at] = stray;
                EXPECT_FALSE(decodeBase64Strict(QByteArrayView(damaged))) << at << int(stray);
            }
        }
        bytes.append(char((length * 37 + 11) & 0xff));
    }
}

TEST(UnicodeText, CountsUserPerceivedCharacters)
{
    struct Case {
        const char* text;
        qsizetype count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\r\nb\n\r", 5}, // CR LF is one character, LF CR two
        {"e\u0301\U0001F468\u200D\U0001F469\u200D\U0001F467", 2},
        // Characters outside the Basic Multilingual Plane after letters of scripts with their own rules.
        {"\u0915\U0001F600\U0001F600\U0001F600\U0001F600", 5},
        {"\u0e01\U0001F600", 2},
        {"\u0f40\U0001F600", 2},
        {"\u1780\U0001F600", 2},
        {"\U0001F1E9\U0001F1EA\U0001F1EB", 2}, // flags pair up regional indicators
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(graphemeCount(text), c.count) << c.text;
        EXPECT_EQ(graphemeEnds(text).size(), c.count) << c.text;
        if (c.count > 0) {
            EXPECT_EQ(graphemeEnds(text).last(), text.size()) << c.text;
        }
    }
    EXPECT_EQ(graphemePrefix(QString::fromUtf8("e\u0301xyz"), 2), QString::fromUtf8("e\u0301x"));
    EXPECT_EQ(graphemePrefix(QString::fromUtf8("\u0915\U0001F600\U0001F600"), 2),
              QString::fromUtf8("\u0915\U0001F600"));
    EXPECT_EQ(graphemePrefix(QStringLiteral("ab"), 5), QStringLiteral("ab"));
    EXPECT_EQ(graphemePrefix(QStringLiteral("ab"), 0), QString());
}

// A visitor that counts another text mid-walk (as search does while folding) must not move the outer walk.
TEST(UnicodeText, AWalkInsideAnotherLeavesTheOuterOneInPlace)
{
    const QString outer = QStringLiteral("e\u0301a👍🏽b");
    const std::string inner = "x\xcc\x81y";
    QList<int64_t> ends;
    forEachCharacterEnd(CharacterWalk(outer), [&](int64_t end) {
        ends.append(end);
        size_t innerCount = 0;
        forEachCharacterEnd(CharacterWalk(inner), [&](int64_t) { return ++innerCount > 0; });
        EXPECT_EQ(innerCount, 2U);
        EXPECT_EQ(graphemeCount(QStringLiteral("🇫🇷🇩🇪")), 2);
        return true;
    });
    EXPECT_EQ(ends, (QList<int64_t>{2, 3, 7, 8}));
}

TEST(UnicodeText, TrimsAndMapsCase)
{
    EXPECT_EQ(trimmedWhitespaceAndNewlines(QString::fromUtf8("\u2028 \t a b \r\n\u0085")),
              QStringLiteral("a b"));
    EXPECT_EQ(trimmedHorizontalWhitespace(QString::fromUtf8("\t a \u00a0\n ")),
              QString::fromUtf8("a \u00a0\n"));
    EXPECT_TRUE(canonicallyEqual(QString::fromUtf8("\u00e9"), QString::fromUtf8("e\u0301")));

    struct Case {
        const char* text;
        const char* lower;
        const char* upper;
    };
    const Case cases[] = {
        {"stra\u00dfe", "stra\u00dfe", "STRASSE"},
        {"\u01c5", "\u01c6", "\u01c4"},
        // A capital sigma that ends a word lower-cases to the final form, anywhere else to the medial one.
        {"\u039f\u0394\u03a5\u03a3\u03a3\u0395\u03a5\u03a3@x.gr",
         "\u03bf\u03b4\u03c5\u03c3\u03c3\u03b5\u03c5\u03c2@x.gr",
         "\u039f\u0394\u03a5\u03a3\u03a3\u0395\u03a5\u03a3@X.GR"},
        {"\u03a3", "\u03c3", "\u03a3"},
        {"\u0391\u03a3 \u03a3\u0391", "\u03b1\u03c2 \u03c3\u03b1", "\u0391\u03a3 \u03a3\u0391"},
        {"I\u0130", "i\u0069\u0307", "I\u0130"}, // the root locale, not the Turkish one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lowerCased(QString::fromUtf8(c.text)), QString::fromUtf8(c.lower)) << c.text;
        EXPECT_EQ(upperCased(QString::fromUtf8(c.text)), QString::fromUtf8(c.upper)) << c.text;
    }
}

TEST(UnicodeText, DecodesUtf8AsWritten)
{
    const QString mark(QChar(0xFEFF));
    EXPECT_EQ(textFromUtf8("\xEF\xBB\xBF"
                           "abc"),
              mark + QStringLiteral("abc"));
    EXPECT_EQ(textFromStrictUtf8("\xEF\xBB\xBF"), mark);
    EXPECT_EQ(textFromUtf8("a\xFF"), QStringLiteral("a\uFFFD"));
    EXPECT_EQ(textFromStrictUtf8("a\xFF"), std::nullopt);
    EXPECT_EQ(textFromStrictUtf8(""), QString());
}
