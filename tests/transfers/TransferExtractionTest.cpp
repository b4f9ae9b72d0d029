/*
 * Pins down which text is taken from a file for searching and which status goes with it. extract
 * gets the path of the bytes and, separately, the name that decides the format; its result pairs
 * the text with a status sentence. bounded is tested on its own, as the cut that keeps a text
 * within 32768 bytes of UTF-8.
 */
#include "PdfFixture.h"
#include "TransferTestSupport.h"

namespace quorvel {

namespace {

const QString& indexed = extractionIndexed;
const QString& partial = extractionPartial;
const QString& noText = extractionNoText;

using TransferExtractionTest = ExtractionTest;

TEST_F(TransferExtractionTest, WithoutAPdfReaderNoPdfIsRead)
{
    // The PDF is valid and the reader is default-constructed, so the status comes from the reader
    // and not from the bytes. The format is told by "Report.PDF", whatever its case, and not by
    // the .bin path.
    const QString path = write(QStringLiteral("doc.bin"), makePdf({QStringLiteral("Quarterly report")}));
    EXPECT_EQ(TransferSearch::extract(path, QStringLiteral("Report.PDF"), PdfReader()),
              (TransferSearch{QString(), QStringLiteral("PDF could not be read or is password protected")}));
}

TEST_F(TransferExtractionTest, TextFormatsAreReadAsUtf8WithinTheirLimits)
{
    struct Case {
        const char* what;
        QString name;
        QByteArray bytes;
        TransferSearch expected;
    };
    // Each control character becomes one space, so "\r\n" leaves two. A file of blanks counts as
    // having no text. The lone byte E9 is not valid UTF-8 and turns into U+FFFD without failing
    // the file, while the UTF-16 bytes, given with a length because they contain zeros, are
    // refused.
    const QList<Case> cases{
        {"controls become spaces",
         QStringLiteral("notes.md"),
         QByteArray("a\r\nb\tc\x01"
                    "d"),
         {QStringLiteral("a  b c d"), indexed}},
        {"20,000 bytes", QStringLiteral("data.csv"), QByteArray(20000, 'c'), {QString(20000, u'c'), indexed}},
        {"300,000 bytes",
         QStringLiteral("big.log"),
         QByteArray(300000, 'l'),
         {QString(32768, u'l'), partial}},
        {"empty", QStringLiteral("empty.txt"), QByteArray(), {QString(), noText}},
        {"only blanks", QStringLiteral("blank.txt"), QByteArray(" \t\r\n \n"), {QString(), noText}},
        {"UTF-16",
         QStringLiteral("wide.txt"),
         QByteArray("h\0i\0", 4),
         {QString(), QStringLiteral("Text encoding is not supported")}},
        {"Latin-1", QStringLiteral("old.txt"), QByteArray("caf\xE9"), {QStringLiteral("caf\uFFFD"), indexed}},
        {"upper-case extension",
         QStringLiteral("LOUD.TXT"),
         QByteArray("loud"),
         {QStringLiteral("loud"), indexed}},
        {"no extension",
         QStringLiteral("README"),
         QByteArray("text"),
         {QString(), QStringLiteral("Filename search only for this format")}},
        {"other format",
         QStringLiteral("photo.png"),
         QByteArray("text"),
         {QString(), QStringLiteral("Filename search only for this format")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The path on disk is file.bin in every case, so only c.name can select the format.
        const QString path = write(QStringLiteral("file.bin"), c.bytes);
        EXPECT_EQ(TransferSearch::extract(path, c.name, PdfReader()), c.expected);
    }
}

TEST_F(TransferExtractionTest, BoundedKeepsTheLongestPrefixOfWholeScalars)
{
    const QString twoByte = QString(QChar(0x00E9));
    const QString threeByte = QString(QChar(0x20AC));
    const QString fourByte = QStringLiteral("\U0001F600");
    struct Case {
        QString text;
        QString bounded;
    };
    // The limit counts UTF-8 bytes: 16385 two-byte characters are 32770 bytes, so one is dropped.
    // 32766 + 3 and 32765 + 4 both make 32769, and the last character goes as a whole. The
    // four-byte one is two QChars, which must not be split.
    const QList<Case> cases{
        {QString(32768, u'a'), QString(32768, u'a')},
        {QString(32769, u'a'), QString(32768, u'a')},
        {twoByte.repeated(16385), twoByte.repeated(16384)},
        {QString(32766, u'a') + threeByte, QString(32766, u'a')},
        {QString(32765, u'a') + fourByte, QString(32765, u'a')},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransferSearch::bounded(c.text), c.bounded) << c.text.size();
    }
}

} // namespace

} // namespace quorvel
