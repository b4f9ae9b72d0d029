#include "records/OptionalTexts.h"
#include "records/Clip.h"

#include <gtest/gtest.h>

#include <array>

using namespace quorvel;

namespace {

using Reference = std::array<std::optional<QString>, OptionalTexts::fieldCount>;

OptionalTexts::Field fieldAt(int index)
{
    return OptionalTexts::Field(index);
}

// Every field reads as the reference says, and the texts that are set come in the order of the fields.
void expectHolds(const OptionalTexts& texts, const Reference& reference)
{
    QStringList present;
    for (int index = 0; index < OptionalTexts::fieldCount; ++index) {
        const QString* text = texts.find(fieldAt(index));
        ASSERT_EQ(text != nullptr, reference[size_t(index)].has_value()) << "field " << index;
        if (text) {
            EXPECT_EQ(*text, *reference[size_t(index)]) << "field " << index;
            present.append(*text);
        }
    }
    EXPECT_EQ(QStringList(texts.present().begin(), texts.present().end()), present);
    EXPECT_EQ(texts.isEmpty(), present.isEmpty());
}

} // namespace

// A run of sets and resets in a scrambled order, every field read after each step, beside a plain array of
// optional texts; copies and comparisons are checked at every step as well.
TEST(OptionalTexts, SetsResetsCopiesAndComparesAsPlainOptionals)
{
    OptionalTexts texts;
    Reference reference;
    quint32 state = 12345;
    const auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    for (int step = 0; step < 300; ++step) {
        const int index = int(next() % OptionalTexts::fieldCount);
        const quint32 action = next() % 4;
        const OptionalTexts before = texts;
        if (action == 0) {
            texts.reset(fieldAt(index));
            reference[size_t(index)].reset();
        } else {
            // An empty text is set, not absent.
            const QString text = action == 1 ? QString() : QStringLiteral("text %1").arg(step);
            EXPECT_EQ(texts.set(fieldAt(index), text), text);
            reference[size_t(index)] = text;
        }
        expectHolds(texts, reference);
        const OptionalTexts copy = texts;
        expectHolds(copy, reference);
        EXPECT_TRUE(copy == texts);
        // Any difference in any field, its presence included, makes the blocks differ.
        const Reference referenceBefore = [&] {
            Reference held;
            for (int field = 0; field < OptionalTexts::fieldCount; ++field) {
                if (const QString* text = before.find(fieldAt(field))) {
                    held[size_t(field)] = *text;
                }
            }
            return held;
        }();
        EXPECT_EQ(before == texts, referenceBefore == reference) << "step " << step;
    }
}

TEST(OptionalTexts, CopiesAndMovesOwnTheirTexts)
{
    OptionalTexts original;
    original.set(OptionalTexts::title, QStringLiteral("kept"));
    OptionalTexts copy = original;
    *copy.find(OptionalTexts::title) += QLatin1String(" changed");
    copy.set(OptionalTexts::image, QStringLiteral("picture"));
    EXPECT_EQ(*original.find(OptionalTexts::title), QStringLiteral("kept"));
    EXPECT_EQ(original.find(OptionalTexts::image), nullptr);
    EXPECT_EQ(*copy.find(OptionalTexts::title), QStringLiteral("kept changed"));

    copy = original;
    const OptionalTexts& self = copy;
    copy = self;
    EXPECT_TRUE(copy == original);

    OptionalTexts moved = std::move(copy);
    EXPECT_TRUE(moved == original);
    copy.set(OptionalTexts::recordType, QStringLiteral("again")); // a moved-from block can be used again
    EXPECT_EQ(*copy.find(OptionalTexts::recordType), QStringLiteral("again"));
    moved = OptionalTexts();
    EXPECT_TRUE(moved.isEmpty());
}

// A record's optional text reads and compares as std::optional<QString> does, which the records used
// before: an absent text equals only an absent one, and an empty text is present.
TEST(OptionalTexts, RecordFieldsCompareAsStdOptionalDoes)
{
    const std::optional<QString> values[] = {std::nullopt, QString(), QStringLiteral("a"),
                                             QStringLiteral("b")};
    for (const auto& left : values) {
        Clip record;
        record.title() = left;
        const OptionalTextView text = std::as_const(record).title();
        EXPECT_EQ(text.has_value(), left.has_value());
        EXPECT_EQ(text == std::nullopt, left == std::nullopt);
        EXPECT_EQ(text == QStringLiteral("a"), left == QStringLiteral("a"));
        EXPECT_EQ(text != QLatin1String("a"), left != QLatin1String("a"));
        EXPECT_EQ(std::optional<QString>(text), left);
        EXPECT_EQ(text.value_or(QStringLiteral("-")), left.value_or(QStringLiteral("-")));
        for (const auto& right : values) {
            Clip other;
            other.categoryID() = right;
            EXPECT_EQ(text == other.categoryID(), left == right)
                << left.value_or(QStringLiteral("-")).toStdString() << " "
                << right.value_or(QStringLiteral("-")).toStdString();
            EXPECT_EQ(text == right, left == right);
            EXPECT_EQ(right != text, left != right);
        }
    }
}

// Setting through a record's field: texts, std::nullopt, another field, reset() and emplace().
TEST(OptionalTexts, RecordFieldsAreSetLikeStdOptional)
{
    Clip record;
    record.title() = QStringLiteral("title");
    record.image() = record.title(); // the text, not the reference
    record.title() = std::nullopt;
    EXPECT_FALSE(record.title());
    EXPECT_EQ(record.image(), QStringLiteral("title"));
    EXPECT_EQ(record.image().value_or(QString()), QStringLiteral("title"));
    EXPECT_THROW((void)record.title().value(), std::bad_optional_access);

    record.deviceID().emplace() = QStringLiteral("filled");
    EXPECT_EQ(record.deviceID()->size(), 6);
    record.image().reset();
    EXPECT_EQ(record.optionalTexts.present().size(), 1u);

    Clip copy = record;
    copy.deviceID() = QStringLiteral("changed");
    EXPECT_EQ(record.deviceID(), QStringLiteral("filled"));
    EXPECT_NE(copy, record);
}
