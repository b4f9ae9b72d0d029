/*
 * Runs small tables of numbers through countedText and countedNoun to check that 1 takes the
 * singular and the other tested numbers the plural, with the number itself written into the
 * result.
 */
#include "records/CountedText.h"

#include <QList>
#include <gtest/gtest.h>
#include <tuple>

namespace quorvel {
namespace {

TEST(CountedTextTest, TheFormAgreesWithTheNumber)
{
    const QString one = QStringLiteral("%1 change queued");
    const QString many = QStringLiteral("%1 changes queued");
    // 21 is tested because it ends in 1: a rule that looked at the last digit would give "21
    // change queued".
    const QList<std::pair<qint64, QString>> cases{{0, QStringLiteral("0 changes queued")},
                                                  {1, QStringLiteral("1 change queued")},
                                                  {2, QStringLiteral("2 changes queued")},
                                                  {21, QStringLiteral("21 changes queued")}};
    for (const auto& [count, expected] : cases) {
        EXPECT_EQ(countedText(count, one, many), expected) << count;
    }
}

TEST(CountedTextTest, ACountedNounAgreesWithItsNumber)
{
    // -1 takes the plural, so the sign counts in the comparison, and 10001 is written without a
    // thousands separator.
    const QList<std::tuple<qint64, QString, QString>> cases{
        {0, QStringLiteral("item"), QStringLiteral("0 items")},
        {1, QStringLiteral("item"), QStringLiteral("1 item")},
        {1, QStringLiteral("change"), QStringLiteral("1 change")},
        {2, QStringLiteral("change"), QStringLiteral("2 changes")},
        {-1, QStringLiteral("record"), QStringLiteral("-1 records")},
        {10001, QStringLiteral("event"), QStringLiteral("10001 events")},
    };
    for (const auto& [count, noun, expected] : cases) {
        EXPECT_EQ(countedNoun(count, noun), expected) << count;
    }
}

} // namespace
} // namespace quorvel
