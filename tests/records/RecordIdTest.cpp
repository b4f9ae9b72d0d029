#include "records/RecordId.h"
#include "records/Clip.h"

#include <QHash>
#include <gtest/gtest.h>

using namespace quorvel;

namespace {

struct IdCase {
    const char16_t* text;
    bool heldAsUuid;
};

// Ids as they come: this program's own, a peer's, old files', tests'. Only the canonical lower-case form of
// RFC 4122's variant is held as bits; every other text must come back exactly as it was.
const IdCase idCases[] = {
    {u"0e1c6b2a-6a4f-4d3e-9a55-0f5b7d9c1e22", true},
    {u"ffffffff-ffff-4fff-bfff-ffffffffffff", true},
    {u"00000000-0000-0000-8000-000000000000", true},
    {u"0E1C6B2A-6A4F-4D3E-9A55-0F5B7D9C1E22", false}, // upper case
    {u"0e1c6b2a-6a4f-4d3e-9A55-0f5b7d9c1e22", false}, // one upper-case digit
    {u"00000000-0000-0000-0000-000000000000", false}, // the nil UUID: not RFC 4122's variant
    {u"0e1c6b2a-6a4f-4d3e-ca55-0f5b7d9c1e22", false}, // another variant
    {u"0e1c6b2a-6a4f-4d3e-9a55-0f5b7d9c1e2g", false}, // 36 characters, one not hex
    {u"0e1c6b2a6a4f-4d3e-9a55-0f5b7d9c1e22-", false}, // 36 characters, hyphens elsewhere
    {u"{0e1c6b2a-6a4f-4d3e-9a55-0f5b7d9c1e22}", false},
    {u"0e1c6b2a6a4f4d3e9a550f5b7d9c1e22", false},
    {u"0e1c6b2a-6a4f-4d3e-9a55-0f5b7d9c1e22 ", false},
    {u"a", false},
    {u"cat-1", false},
    {u"ü-ünïcödé", false},
    {u"", false},
};

} // namespace

TEST(RecordId, EveryIdReadsBackExactlyThroughTheRecordAndItsJson)
{
    for (const IdCase& idCase : idCases) {
        const QString text = QString::fromUtf16(idCase.text);
        const RecordId id(text);
        EXPECT_EQ(id.isUuid(), idCase.heldAsUuid) << text.toStdString();
        EXPECT_EQ(id.text(), text) << text.toStdString();
        EXPECT_EQ(id.isEmpty(), text.isEmpty());
        EXPECT_EQ(id.size(), text.size());

        Clip clip = Clip::make(QStringLiteral("t"), QStringLiteral("s"));
        clip.id = text;
        const QJsonObject written = toJson(clip);
        EXPECT_EQ(written.value(QLatin1String("id")).toString(), text);
        EXPECT_EQ(QString(decodeRecord<Clip>(encodeRecord(clip)).id), text) << text.toStdString();

        RecordId copy = id;
        RecordId moved = std::move(copy);
        EXPECT_EQ(moved.text(), text);
        copy = moved; // a moved-from id takes a value again
        EXPECT_EQ(copy.text(), text);
    }
}

// Two ids are equal, ordered and hashed as their texts are, whichever way each of them is held.
TEST(RecordId, ComparesAndHashesAsItsText)
{
    QHash<RecordId, QString> table;
    for (const IdCase& idCase : idCases) {
        table.insert(RecordId(QString::fromUtf16(idCase.text)), QString::fromUtf16(idCase.text));
    }
    EXPECT_EQ(table.size(), qsizetype(std::size(idCases)));
    for (const IdCase& left : idCases) {
        const QString leftText = QString::fromUtf16(left.text);
        const RecordId leftId(leftText);
        EXPECT_EQ(table.value(leftId), leftText);
        for (const IdCase& right : idCases) {
            const QString rightText = QString::fromUtf16(right.text);
            const RecordId rightId(rightText);
            const std::string pair = leftText.toStdString() + " | " + rightText.toStdString();
            EXPECT_EQ(leftId == rightId, leftText == rightText) << pair;
            EXPECT_EQ(leftId == rightText, leftText == rightText) << pair;
            EXPECT_EQ(rightText != leftId, leftText != rightText) << pair;
            EXPECT_EQ(leftId < rightId, leftText < rightText) << pair;
            if (leftId == rightId) {
                EXPECT_EQ(qHash(leftId, 7), qHash(rightId, 7)) << pair;
            }
        }
    }
}

TEST(RecordId, ChangingACopyLeavesTheOriginal)
{
    const RecordId original(QStringLiteral("short"));
    RecordId changed = original;
    changed += QStringLiteral("-more");
    EXPECT_EQ(original.text(), QStringLiteral("short"));
    EXPECT_EQ(changed.text(), QStringLiteral("short-more"));

    // Appending can make a canonical id, and then it is held as one.
    RecordId growing(QStringLiteral("0e1c6b2a-6a4f-4d3e-9a55-0f5b7d9c1e2"));
    EXPECT_FALSE(growing.isUuid());
    growing += QChar(u'2');
    EXPECT_TRUE(growing.isUuid());
    EXPECT_EQ(growing, RecordId(QStringLiteral("0e1c6b2a-6a4f-4d3e-9a55-0f5b7d9c1e22")));

    changed.clear();
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_EQ(changed, RecordId());
    EXPECT_EQ(changed, QString());
}
