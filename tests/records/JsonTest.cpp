#include "records/Json.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(Json, ParsesObjectsAndArraysOnly)
{
    EXPECT_TRUE(parseJson(R"({"a":1})").isObject());
    EXPECT_TRUE(parseJson(R"([1,2])").isArray());
    for (const char* bad : {"5", "\"text\"", "null", "", "{", R"({"a":1} x)", "{\"a\":\"\xff\"}"}) {
        EXPECT_THROW(parseJson(bad), JsonError) << bad;
    }
}

TEST(Json, ErrorSentencesNameTheProblemButNotTheData)
{
    try {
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
    const JsonObjectReader json(parseJson(R"({"s":"t","n":null,"b":true,"i":9007199254740993,"d":1.5,
                                               "whole":5.0,"big":9223372036854775807,"over":9223372036854775808})"));
    EXPECT_EQ(json.requiredString(QStringLiteral("s")), QStringLiteral("t"));
    EXPECT_FALSE(json.optionalString(QStringLiteral("n")).has_value());
    EXPECT_FALSE(json.optionalString(QStringLiteral("absent")).has_value());
    EXPECT_THROW(json.requiredString(QStringLiteral("n")), JsonError); // null is absence
    EXPECT_THROW(json.optionalString(QStringLiteral("b")), JsonError); // wrong type
    EXPECT_THROW(json.requiredBool(QStringLiteral("s")), JsonError);
    EXPECT_EQ(json.requiredInteger(QStringLiteral("i")), 9007199254740993LL);
    EXPECT_EQ(json.requiredInteger(QStringLiteral("whole")), 5);
    EXPECT_EQ(json.requiredInteger(QStringLiteral("big")), std::numeric_limits<qint64>::max());
    EXPECT_THROW(json.requiredInteger(QStringLiteral("d")), JsonError);
    EXPECT_THROW(json.requiredInteger(QStringLiteral("over")), JsonError);
    EXPECT_THROW(json.requiredInteger(QStringLiteral("s")), JsonError);
    EXPECT_EQ(json.requiredDouble(QStringLiteral("d")), 1.5);
    EXPECT_THROW(JsonObjectReader(parseJson("[]")), JsonError);
}

TEST(Json, WritesLargeWholeNumbersExactly)
{
    const QJsonObject object{{QStringLiteral("seq"), qint64(9007199254740993LL)}};
    EXPECT_EQ(encodeJson(object), QByteArray(R"({"seq":9007199254740993})"));
}
