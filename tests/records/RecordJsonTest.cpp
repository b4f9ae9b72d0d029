#include "records/RecordJson.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quorvel;

namespace {

// Long enough to be written straight from the record.
QString longText(const QString& unit)
{
    return unit.repeated(2000 / unit.size() + 1);
}

QString base64Image()
{
    return QString::fromLatin1(QByteArray(3000, '\x5b').toBase64());
}

Clip recordWithAll()
{
    Clip clip = Clip::make(QStringLiteral("short"), QStringLiteral("Editor"));
    clip.title() = QStringLiteral("Title");
    clip.categoryID() = QStringLiteral("cat-1");
    clip.created = 1700000000.123456;
    clip.modified = 1700000001.5;
    clip.pinned = true;
    return clip;
}

struct RecordCase {
    const char* name;
    std::function<void(Clip&)> shape;
};

} // namespace

// The JSON must be the encoder's byte for byte, whichever texts are written straight and whichever are
// left to the JSON writer: a text spliced at the wrong member, a text that needs escaping copied as it is,
// or a member name found inside another value would all show here.
TEST(RecordJson, WritesTheSameBytesAsTheJsonWriter)
{
    const QList<RecordCase> cases = {
        {"short texts only", [](Clip&) {}},
        {"an image", [](Clip& c) { c.image() = base64Image(); }},
        {"image, long text, recognised text and a Vault box",
         [](Clip& c) {
             c.image() = base64Image();
             c.text = longText(QStringLiteral("plain words "));
             c.indexedText() = longText(QStringLiteral("seen in the image "));
             c.vaultBlob() = longText(QStringLiteral("QUJD"));
         }},
        {"a long text with quotes", [](Clip& c) { c.text = longText(QStringLiteral("say \"hi\" ")); }},
        {"a long text with backslashes", [](Clip& c) { c.text = longText(QStringLiteral("C:\\dir ")); }},
        {"a long text with a line break", [](Clip& c) { c.text = longText(QStringLiteral("line\n")); }},
        {"a long text with DEL", [](Clip& c) { c.text = longText(QStringLiteral("del\x7f")); }},
        {"a long text beyond ASCII", [](Clip& c) { c.text = longText(QStringLiteral("Grüße ✓ ")); }},
        {"a long text with a lone surrogate",
         [](Clip& c) { c.text = longText(QStringLiteral("x")) + QChar(0xd800) + QStringLiteral("y"); }},
        {"member names inside other values",
         [](Clip& c) {
             c.title() = QStringLiteral(",\"image\":\"\",\"text\":\"\"");
             c.source = QStringLiteral("{\"indexedText\":\"\"");
             c.image() = base64Image();
             c.text = longText(QStringLiteral("image "));
         }},
        {"a long text that only an escape would end",
         [](Clip& c) {
             c.title() = QStringLiteral("ends in a backslash \\");
             c.text = longText(QStringLiteral("a")) + QStringLiteral("\\");
         }},
        {"empty long members",
         [](Clip& c) {
             c.image() = QString();
             c.text.clear();
         }},
    };
    for (const RecordCase& each : cases) {
        Clip clip = recordWithAll();
        each.shape(clip);
        EXPECT_EQ(recordJson(clip), encodeRecord(clip)) << each.name;
        QByteArray appended = "[1,";
        appendRecordJson(appended, clip);
        EXPECT_EQ(appended, "[1," + encodeRecord(clip)) << each.name;
    }
}

TEST(RecordJson, WritesAQueuedChangeAsTheJsonWriterDoes)
{
    Mutation sealed = Mutation::make(QStringLiteral("rec-1"), base64Image());
    sealed.expectedSeq = 41;
    Mutation escaped = Mutation::make(QStringLiteral("rec-2"), longText(QStringLiteral("\"\\")));
    for (const Mutation& change :
         {sealed, escaped, Mutation::make(QStringLiteral("rec-3"), QStringLiteral("b"))}) {
        EXPECT_EQ(recordJson(change), encodeRecord(change)) << change.id.toStdString();
    }
}
