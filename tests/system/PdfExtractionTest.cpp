// The transfer client's content extraction over the system's PDF reader (Poppler), with PDF files made by
// the test.

#include "platform/linux/PopplerPdfDocument.h"
#include "runtime/Cancellation.h"
#include "transfers/PdfFixture.h"
#include "transfers/TransferTestSupport.h"

namespace quorvel {

namespace {

const QString& indexed = extractionIndexed;
const QString& partial = extractionPartial;
const QString& noText = extractionNoText;

class PdfExtractionTest : public ExtractionTest {
protected:
    static QStringList numberedPages(int count)
    {
        // Each page gets a text of its own, P1, P2 and so on, so a skipped, repeated or misplaced
        // page changes the gathered text.
        QStringList pages;
        for (int i = 1; i <= count; ++i) {
            pages.append(QStringLiteral("P%1").arg(i));
        }
        return pages;
    }

    static QString joinedPages(int count)
    {
        // Extraction puts a space after every page, the last one too: two pages give "P1 P2 " and
        // not "P1 P2".
        QString text;
        for (const QString& page : numberedPages(count)) {
            text += page + u' ';
        }
        return text;
    }
};

TEST_F(PdfExtractionTest, PdfTextIsGatheredFromAtMostTheFirstHundredPages)
{
    struct Case {
        const char* what;
        QByteArray pdf;
        TransferSearch expected;
    };
    // 20 MiB, 20 × 1024 × 1024 bytes. A file of just this size is still read; one byte more is
    // refused with a sentence of its own and no text.
    const qint64 largest = 20971520;
    // Reading 100 of 100 pages counts as complete, while 150 pages give the same text with the
    // partial status. Pages without text leave the result empty, without even the spaces between
    // pages.
    const QList<Case> cases{
        {"one page",
         makePdf({QStringLiteral("Quarterly report")}),
         {QStringLiteral("Quarterly report "), indexed}},
        {"100 pages", makePdf(numberedPages(100)), {joinedPages(100), indexed}},
        {"150 pages", makePdf(numberedPages(150)), {joinedPages(100), partial}},
        {"no text layer", makePdf({QString(), QString()}), {QString(), noText}},
        {"no pages", makePdf({}), {QString(), noText}},
        {"exactly 20 MiB", makePdf({QStringLiteral("big")}, largest), {QStringLiteral("big "), indexed}},
        {"one byte more",
         makePdf({QStringLiteral("big")}, largest + 1),
         {QString(), QStringLiteral("PDF too large to index (20 MB limit)")}},
        {"not a PDF",
         QByteArrayLiteral("plain words, no PDF"),
         {QString(), QStringLiteral("PDF could not be read or is password protected")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The stored file ends in .bin and only the name passed along ends in .PDF, so the type
        // has to come from that name, whatever its case. That is also why plain words get the
        // sentence about an unreadable PDF.
        const QString path = write(QStringLiteral("doc.bin"), c.pdf);
        EXPECT_EQ(TransferSearch::extract(path, QStringLiteral("Report.PDF"), openPdfDocument), c.expected);
    }
}

TEST_F(PdfExtractionTest, LongPdfTextStopsAtTheLimitAndCancellationEndsTheReading)
{
    QStringList pages;
    // 60 pages stay below the page limit, so only the length of the text, some 60,000 characters,
    // can make the result partial. The letters are ASCII, one byte each, so the cut can fall
    // exactly on the byte limit.
    for (int i = 0; i < 60; ++i) {
        pages.append(QString(1000, QChar(u'a' + i % 26)));
    }
    const QString path = write(QStringLiteral("long.pdf"), makePdf(pages, 0, 1));
    const TransferSearch search = TransferSearch::extract(path, QStringLiteral("long.pdf"), openPdfDocument);
    EXPECT_EQ(search.status, partial);
    EXPECT_EQ(search.text.toUtf8().size(), TransferSearch::limit);

    // The token is cancelled before the call, and the outcome is an exception, not a result with a
    // status.
    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(TransferSearch::extract(path, QStringLiteral("long.pdf"), openPdfDocument, cancelled),
                 CancellationError);
}

} // namespace

} // namespace quorvel
