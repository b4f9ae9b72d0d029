#include "records/ClipText.h"
#include "records/Clip.h"
#include "records/Json.h"
#include "records/RecordJson.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

struct TextCase {
    const char* name;
    QString text;
    bool compact;
};

QList<TextCase> textCases()
{
    const QString limit(ClipText::compactLimit, QLatin1Char('x'));
    return {
        {"null", QString(), true},
        {"empty", QStringLiteral(""), true},
        {"ascii", QStringLiteral("https://example.com/a?b=c"), true},
        {"latin-1 beyond ascii", QString::fromUtf8("café ÿ ß \u00a0 \u00ff"), true},
        {"control characters", QString(QChar(0x01)) + QChar(0x7f) + QChar(0x80) + QChar(0x9f), true},
        {"beyond latin-1", QString::fromUtf8("price 10 €"), false},
        {"surrogate pair", QString::fromUtf8("party 🎉"), false},
        {"lone surrogate", QString(QChar(0xd800)) + QStringLiteral("x"), false},
        {"at the limit", limit, true},
        {"over the limit", limit + QLatin1Char('x'), false},
    };
}

} // namespace

// Every text reads back as the very QString it was made from (null and empty alike), in the form that costs
// least, and answers each question as that QString does, whatever its form.
TEST(ClipText, KeepsEveryTextExactlyInTheFormThatCostsLeast)
{
    for (const TextCase& each : textCases()) {
        SCOPED_TRACE(each.name);
        const ClipText text(each.text);
        EXPECT_EQ(text.isCompact(), each.compact);
        EXPECT_EQ(text.toString(), each.text);
        EXPECT_EQ(text.toString().isNull(), each.text.isNull());
        EXPECT_EQ(text.size(), each.text.size());
        EXPECT_EQ(text.isEmpty(), each.text.isEmpty());
        EXPECT_EQ(text.utf8Size(), each.text.toUtf8().size());
        EXPECT_EQ(text.left(3), each.text.left(3));
        EXPECT_EQ(text.left(-1), each.text.left(-1));
        EXPECT_EQ(text.startsWith(QLatin1StringView("https://")),
                  each.text.startsWith(QLatin1StringView("https://")));
        EXPECT_TRUE(text == each.text);
        EXPECT_TRUE(text == QStringView(each.text));
        EXPECT_FALSE(text == QString(each.text + QLatin1Char('!')));
        for (const TextCase& other : textCases()) {
            EXPECT_EQ(text == ClipText(other.text), each.text == other.text) << other.name;
        }
    }
}

// A record's text is written byte for byte as the QString was written, and read back to the same record;
// the JSON text made without the object (long texts) is the same bytes too.
TEST(ClipText, RecordsWriteAndReadTheirTextAsBefore)
{
    for (const TextCase& each : textCases()) {
        SCOPED_TRACE(each.name);
        Clip record = Clip::make(each.text, QStringLiteral("Tests"));
        record.keepForever = true;
        record.pinned = true;
        QJsonObject expected = toJson(record);
        expected.insert(QStringLiteral("text"), each.text);
        EXPECT_EQ(encodeRecord(record), encodeJson(expected));
        QByteArray appended;
        appendRecordJson(appended, record);
        EXPECT_EQ(appended, encodeJson(expected));

        const Clip read = decodeRecord<Clip>(encodeRecord(record));
        EXPECT_EQ(read, record);
        EXPECT_EQ(read.text.isCompact(), each.compact);
        EXPECT_EQ(read.keepForever, std::optional<bool>(true)); // the fields laid behind the text
        EXPECT_TRUE(read.pinned);
    }
}

// The capture's repeat check tells the newest item unchanged by its text's buffer: copies of a text share
// it, an equal text made apart does not.
TEST(ClipText, CopiesShareTheBufferAndEqualTextsMadeApartDoNot)
{
    for (const TextCase& each : textCases()) {
        SCOPED_TRACE(each.name);
        const ClipText text(each.text);
        ClipText copy = text;
        EXPECT_TRUE(copy.sharesBufferWith(text));
        ClipText moved = std::move(copy);
        EXPECT_TRUE(moved.sharesBufferWith(text));
        const ClipText apart(QString(each.text.constData(), each.text.size()));
        EXPECT_EQ(apart.sharesBufferWith(text), each.text.isEmpty());
        EXPECT_FALSE(text.sharesBufferWith(ClipText(each.text + QLatin1Char('!'))));
    }
}
