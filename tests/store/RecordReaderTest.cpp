#include "store/RecordReader.h"

#include <QString>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

Clip plainRecord()
{
    Clip clip;
    clip.id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    clip.text = QStringLiteral("text");
    clip.source = QStringLiteral("Tests");
    clip.created = 1700000000.25;
    clip.modified = 1700000001.5;
    return clip;
}

Clip everyFieldRecord()
{
    Clip clip = plainRecord();
    clip.image() = QStringLiteral("iVBORw0KGgo=");
    clip.vaultBlob() = QStringLiteral("blob");
    clip.vaultKey() = QStringLiteral("key");
    clip.keepForever = false;
    clip.title() = QStringLiteral("Title");
    clip.indexedText() = QStringLiteral("line one\nline two");
    clip.deviceName() = QStringLiteral("Laptop");
    clip.deviceID() = QStringLiteral("device-1");
    clip.sourceBundleID() = QStringLiteral("org.example.editor");
    clip.categoryID() = QStringLiteral("category-1");
    clip.recordType() = QStringLiteral("vault");
    clip.pinned = true;
    clip.deleted = true;
    return clip;
}

// The records the program writes, as it writes them: the fast reader reads each one itself, and exactly as
// the JSON reader does.
TEST(LibraryRecordReader, ReadsEveryRecordThatTheProgramWritesAsTheJsonReaderDoes)
{
    const auto with = [](auto change) {
        Clip clip = plainRecord();
        change(clip);
        return clip;
    };
    const QList<Clip> table{
        plainRecord(),
        everyFieldRecord(),
        with([](Clip& c) {
            c.text = QString::fromUtf8("é ü 中文 😀 \u2028 end");
            c.title() = QString::fromUtf8("Tïtle 🎉");
        }),
        with([](Clip& c) { c.text = QString(QChar(0xFEFF)) + QStringLiteral("after a byte order mark"); }),
        with([](Clip& c) {
            c.text = QStringLiteral("quote \" backslash \\ slash / tab \t cr \r ff \f bs \b");
        }),
        with([](Clip& c) { c.text = QString(QChar(0x01)) + QChar(0x1f) + QStringLiteral("control"); }),
        with([](Clip& c) {
            c.text = QString();
            c.source = QString();
            c.title() = QString();
            c.keepForever = true;
        }),
        with([](Clip& c) {
            c.created = 0;
            c.modified = 123456789012345678.0;
        }),
        with([](Clip& c) {
            c.created = -1.5e-300;
            c.modified = 0.1 + 0.2;
        }),
        with([](Clip& c) { c.text = QString(5000, QLatin1Char('x')) + QString::fromUtf8("é"); }),
        // Texts kept as Latin-1 and those too long for it.
        with([](Clip& c) { c.text = QString::fromUtf8("café \"quoted\" ÿ"); }),
        with([](Clip& c) { c.text = QString(ClipText::compactLimit + 1, QLatin1Char('x')); }),
        // Ids other than canonical lower-case UUIDs come back as they were written.
        with([](Clip& c) { c.id = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"); }),
        with([](Clip& c) { c.id = QStringLiteral("a"); }),
        with([](Clip& c) { c.id = QString(); }),
    };
    for (const Clip& record : table) {
        const QByteArray json = encodeRecord(record);
        SCOPED_TRACE(json.left(200).toStdString());
        const std::optional<Clip> read = readClipRecord(json);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, decodeRecord<Clip>(json));
        EXPECT_EQ(*read, record);
        EXPECT_EQ(encodeRecord(*read), json);
    }
}

// Texts another JSON writer may have written, or damaged ones: whatever the fast reader reads is what the
// JSON reader reads, and what it leaves (nothing) goes to the JSON reader, which gives its own answer.
TEST(LibraryRecordReader, ReadsOtherTextsTheSameOrLeavesThemToTheJsonReader)
{
    const QByteArray base =
        R"("id":"a","text":"t","source":"s","created":1.5,"modified":2,"pinned":false,"deleted":false)";
    struct Case {
        QByteArray json;
        bool readsItself;
    };
    const Case table[] = {
        {"{" + base + "}", true},
        {" \n{ \"id\" : \"a\" ,\t\"text\":\"t\",\"source\":\"s\",\"created\": 1.5 ,\"modified\":2,"
         "\"pinned\":false,\"deleted\":false }\n",
         true},
        {"{" + base + R"(,"title":null,"keepForever":null,"image":null})", true},
        {"{" + base + R"(,"unknown":"x","other":12,"flag":true,"none":null})", false},
        {R"({"id":"a","text":"\u00e9\u4e2d\n\"q\"\/","source":"s","created":1e3,"modified":-2.5E-3,)"
         R"("pinned":true,"deleted":false})",
         true},
        {"{" + base + R"(,"unknown":{"nested":[1,2]}})", false},
        {R"({"id":"a","text":"\ud83d\ude00","source":"s","created":1,"modified":2,"pinned":false,)"
         R"("deleted":false})",
         false},
        {"{" + base + R"(,"id":"b"})", false},
        {"{" + base + R"(,"title":5})", false},
        {"{" + base + R"(,"keepForever":"yes"})", false},
        {R"({"id":"a","text":"t","source":"s","created":-0,"modified":2,"pinned":false,"deleted":false})",
         false},
        {R"({"id":"a","text":"t","source":"s","created":01,"modified":2,"pinned":false,"deleted":false})",
         false},
        {R"({"id":"a","text":null,"source":"s","created":1,"modified":2,"pinned":false,"deleted":false})",
         false},
        {R"({"id":"a","source":"s","created":1,"modified":2,"pinned":false,"deleted":false})", false},
        {R"({"i\u0064":"a","text":"t","source":"s","created":1,"modified":2,"pinned":false,"deleted":false})",
         false},
        {"{\"id\":\"a\",\"text\":\"\xff\xfe\",\"source\":\"s\",\"created\":1,\"modified\":2,\"pinned\":false,"
         "\"deleted\":false}",
         false},
        {"{" + base + "} trailing", false},
        {"{" + base + ",}", false},
        {"{" + base, false},
    };
    for (const Case& entry : table) {
        SCOPED_TRACE(entry.json.toStdString());
        const std::optional<Clip> read = readClipRecord(entry.json);
        EXPECT_EQ(read.has_value(), entry.readsItself);
        if (read) {
            EXPECT_EQ(*read, decodeRecord<Clip>(entry.json));
        }
    }
}

} // namespace
} // namespace quorvel
