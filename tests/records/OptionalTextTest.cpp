#include "records/OptionalText.h"

#include <gtest/gtest.h>

using namespace quorvel;

// Every comparison must agree with std::optional<QString>'s, which the records used before: an absent text
// equals only an absent one, and an empty text is present.
TEST(OptionalText, ComparesAsStdOptionalDoes)
{
    const std::optional<QString> values[] = {std::nullopt, QString(), QStringLiteral("a"),
                                             QStringLiteral("b")};
    for (const auto& left : values) {
        const OptionalText text(left);
        EXPECT_EQ(text.has_value(), left.has_value());
        EXPECT_EQ(text == std::nullopt, left == std::nullopt);
        EXPECT_EQ(text == QStringLiteral("a"), left == QStringLiteral("a"));
        EXPECT_EQ(text != QLatin1String("a"), left != QLatin1String("a"));
        EXPECT_EQ(std::optional<QString>(text), left);
        for (const auto& right : values) {
            EXPECT_EQ(text == OptionalText(right), left == right)
                << left.value_or(QStringLiteral("-")).toStdString() << " "
                << right.value_or(QStringLiteral("-")).toStdString();
            EXPECT_EQ(text == right, left == right);
            EXPECT_EQ(right != text, left != right);
        }
    }
}

TEST(OptionalText, CopiesAndMovesOwnTheirText)
{
    OptionalText original(QStringLiteral("kept"));
    OptionalText copy = original;
    *copy += QLatin1String(" changed");
    EXPECT_EQ(*original, QStringLiteral("kept"));
    EXPECT_EQ(*copy, QStringLiteral("kept changed"));

    copy = original;
    const OptionalText& self = copy;
    copy = self;
    EXPECT_EQ(copy, original);

    OptionalText moved = std::move(copy);
    EXPECT_EQ(moved, original);
    copy = QStringLiteral("again"); // a moved-from text can be used again
    EXPECT_EQ(copy.value_or(QString()), QStringLiteral("again"));

    moved = std::nullopt;
    EXPECT_FALSE(moved);
    EXPECT_EQ(moved.value_or(QStringLiteral("fallback")), QStringLiteral("fallback"));
    EXPECT_THROW((void)moved.value(), std::bad_optional_access);
    original.reset();
    EXPECT_FALSE(original.has_value());
    original.emplace() = QStringLiteral("filled");
    EXPECT_EQ(original->size(), 6);
}
