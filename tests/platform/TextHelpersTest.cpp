#include "platform/Base64.h"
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

TEST(Base64Url, RoundTripsWithAndWithoutPadding)
{
    const QByteArray bytes("\xfb\xff\x01", 3);
    EXPECT_EQ(encodeBase64Url(bytes), QStringLiteral("-_8B"));
    EXPECT_EQ(*decodeBase64Url(u"-_8B"), bytes);
    EXPECT_EQ(*decodeBase64Url(u"eyJ"), QByteArray("{\""));
    EXPECT_FALSE(decodeBase64Url(u"ab+c").has_value());
}

TEST(UnicodeText, CountsUserPerceivedCharacters)
{
    EXPECT_EQ(graphemeCount(QString()), 0);
    EXPECT_EQ(graphemeCount(QStringLiteral("abc")), 3);
    EXPECT_EQ(graphemeCount(QString::fromUtf8("e\u0301\U0001F468\u200D\U0001F469\u200D\U0001F467")), 2);
    EXPECT_EQ(graphemePrefix(QString::fromUtf8("e\u0301xyz"), 2), QString::fromUtf8("e\u0301x"));
    EXPECT_EQ(graphemePrefix(QStringLiteral("ab"), 5), QStringLiteral("ab"));
}

TEST(UnicodeText, TrimsAndMapsCase)
{
    EXPECT_EQ(trimmedWhitespaceAndNewlines(QString::fromUtf8("\u2028 \t a b \r\n\u0085")),
              QStringLiteral("a b"));
    EXPECT_EQ(trimmedHorizontalWhitespace(QString::fromUtf8("\t a \u00a0\n ")),
              QString::fromUtf8("a \u00a0\n"));
    EXPECT_EQ(upperCased(QString::fromUtf8("straße")), QStringLiteral("STRASSE"));
    EXPECT_TRUE(canonicallyEqual(QString::fromUtf8("\u00e9"), QString::fromUtf8("e\u0301")));
}
