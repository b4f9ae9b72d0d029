/*
 * Tests the JSON layer: parseJson turns bytes into an object or array or throws JsonError,
 * JsonObjectReader fetches typed members, and encodeJson writes an object as bytes. The cases
 * settle what counts as absent, of the wrong type or out of range, and check that large whole
 * numbers and a leading U+FEFF in strings survive.
 */
#include "records/Json.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(Json, ParsesObjectsAndArraysOnly)
{
    EXPECT_TRUE(parseJson(R"({"a":1})").isObject());
    EXPECT_TRUE(parseJson(R"([1,2])").isArray());
    // Besides bare values, these are empty input, an unclosed object, text after the end, and a
    // string with a byte that is not valid UTF-8.
    for (const char* bad : {"5", "\"text\"", "null", "", "{", R"({"a":1} x)", "{\"a\":\"\xff\"}"}) {
        EXPECT_THROW(parseJson(bad), JsonError) << bad;
    }
}

TEST(Json, ErrorSentencesNameTheProblemButNotTheData)
{
    try {
        // The input breaks off after a recognisable word, and the sentence is compared in full, so
        // a message that quoted the input would fail.
        parseJson("{\"secret-token\":");
        FAIL() << "parsed";
    } catch (const JsonError& error) {
        EXPECT_EQ(error.sentence(), QStringLiteral("The data is not valid JSON."));
    }
    try {
        JsonObjectReader(parseJson(R"({"x":"secret-value"})")).requiredBool(QStringLiteral("pinned"));
        FAIL() << "read";
    } catch (const JsonError& error) {
        EXPECT_EQ(error.sentence(), QStringLiteral("The data is missing a required value (\"pinned\")."));
    }
}

TEST(Json, ReadsMembersByTheRecordRules)
{
    // i is 2^53 + 1, big is the largest qint64, 2^63 - 1, and over is one more. The first two must
    // arrive exactly, which they would not by way of a double, and over must throw instead of
    // wrapping round or being clamped.
    const JsonObjectReader json(parseJson(R"({"s":"t","n":null,"b":true,"i":9007199254740993,"d":1.5,
                                               "whole":5.0,"big":9223372036854775807,"over":9223372036854775808})"));
    EXPECT_EQ(json.requiredString(QStringLiteral("s")), QStringLiteral("t"));
    EXPECT_FALSE(json.optionalString(QStringLiteral("n")).has_value());
    EXPECT_FALSE(json.optionalString(QStringLiteral("absent")).has_value());
    EXPECT_THROW(json.requiredString(QStringLiteral("n")), JsonError); // null is absence
    EXPECT_THROW(json.optionalString(QStringLiteral("b")), JsonError); // wrong type
    EXPECT_THROW(json.requiredBool(QStringLiteral("s")), JsonError);
    EXPECT_EQ(json.requiredInteger(QStringLiteral("i")), 9007199254740993LL);
    // 5.0 has no fraction and counts as a whole number, whereas 1.5 under "d" is refused below.
    EXPECT_EQ(json.requiredInteger(QStringLiteral("whole")), 5);
    EXPECT_EQ(json.requiredInteger(QStringLiteral("big")), std::numeric_limits<qint64>::max());
    EXPECT_THROW(json.requiredInteger(QStringLiteral("d")), JsonError);
    EXPECT_THROW(json.requiredInteger(QStringLiteral("over")), JsonError);
    EXPECT_THROW(json.requiredInteger(QStringLiteral("s")), JsonError);
    EXPECT_EQ(json.requiredDouble(QStringLiteral("d")), 1.5);
    // The constructor itself throws for an array, before a member is asked for.
    EXPECT_THROW(JsonObjectReader(parseJson("[]")), JsonError);
}

TEST(Json, WritesLargeWholeNumbersExactly)
{
    // Converted to double, this number would come out as 9007199254740992.
    const QJsonObject object{{QStringLiteral("seq"), qint64(9007199254740993LL)}};
    EXPECT_EQ(encodeJson(object), QByteArray(R"({"seq":9007199254740993})"));
}

// Text copied from a file saved with a byte-order mark begins with U+FEFF; it must read back as written in
// every place a string can stand, while an escape or a mark outside strings keeps its JSON meaning.
TEST(Json, ReadsAStringThatBeginsWithUFeffAsWritten)
{
    const QString mark(QChar(0xFEFF));
    // After an escaped backslash or quote the escape is already complete, so the mark that follows
    // is ordinary text. In the member name row, a lost mark would turn both keys into "t", and
    // nothing would be found under the marked name.
    struct Case {
        const char* name;
        QByteArray json;
        QString member;
        QString value;
    };
    // Some literals are split after the mark because a hex escape takes in all hexadecimal digits
    // that follow, and a, b and c are such digits.
    const Case cases[] = {
        {"value",
         "{\"t\":\"\xEF\xBB\xBF"
         "abc\"}",
         "t", mark + "abc"},
        {"value of the mark alone", "{\"t\":\"\xEF\xBB\xBF\"}", "t", mark},
        {"two marks", "{\"t\":\"\xEF\xBB\xBF\xEF\xBB\xBF\"}", "t", mark + mark},
        {"mark inside",
         "{\"t\":\"a\xEF\xBB\xBF"
         "b\"}",
         "t", "a" + mark + "b"},
        {"after an escaped backslash", "{\"t\":\"\\\\\xEF\xBB\xBF\"}", "t", "\\" + mark},
        {"after an escaped quote", "{\"t\":\"\\\"\xEF\xBB\xBF\"}", "t", "\"" + mark},
        {"member name",
         "{\"\xEF\xBB\xBF"
         "t\":\"x\",\"t\":\"y\"}",
         mark + "t", "x"},
        {"escaped mark", "{\"t\":\"\\ufeffabc\"}", "t", mark + "abc"},
        {"mark before the document", "\xEF\xBB\xBF{\"t\":\"\xEF\xBB\xBF\"}", "t", mark},
    };
    for (const Case& c : cases) {
        const QJsonObject object = parseJson(c.json).toObject();
        EXPECT_TRUE(object.value(c.member).isString()) << c.name;
        EXPECT_EQ(object.value(c.member).toString(), c.value) << c.name;
    }

    // The mark is also kept in an array element and in an object inside an array.
    const QJsonValue nested = parseJson("[[\"\xEF\xBB\xBF\"],{\"o\":\"\xEF\xBB\xBF\"}]");
    EXPECT_EQ(nested[0][0].toString(), mark);
    EXPECT_EQ(nested[1][QStringLiteral("o")].toString(), mark);

    // A round trip with the mark at the start of both the key and the value.
    const QJsonObject written{{mark + QStringLiteral("k"), mark + QStringLiteral("v")}};
    EXPECT_EQ(parseJson(encodeJson(written)).toObject(), written);

    // A raw mark right after a backslash is no escape, and outside a string it is no value.
    for (const char* bad : {"{\"t\":\"\\\xEF\xBB\xBF\"}", "{\"t\":1\xEF\xBB\xBF}", "[\xEF\xBB\xBF]"}) {
        EXPECT_THROW(parseJson(bad), JsonError) << bad;
    }
}
