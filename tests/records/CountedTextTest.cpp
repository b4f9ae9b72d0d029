#include "records/CountedText.h"

#include <QList>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(CountedTextTest, TheFormAgreesWithTheNumber)
{
    const QString one = QStringLiteral("%1 change queued");
    const QString many = QStringLiteral("%1 changes queued");
    const QList<std::pair<qint64, QString>> cases{{0, QStringLiteral("0 changes queued")},
                                                  {1, QStringLiteral("1 change queued")},
                                                  {2, QStringLiteral("2 changes queued")},
                                                  {21, QStringLiteral("21 changes queued")}};
    for (const auto& [count, expected] : cases) {
        EXPECT_EQ(countedText(count, one, many), expected) << count;
    }
}

} // namespace
} // namespace quorvel
