/*
 * Loads small files written to a temporary folder and checks which kind of preview each one gives,
 * where text and pages are cut off, and how failures are reported. A test passes its bytes to the
 * fixture's write() and hands the returned path to FilePreview::load with bounds of 800 by 800.
 * PDFs are generated in memory, so their page counts are known exactly.
 */
#include "app/FilePreview.h"

#include "runtime/AppError.h"
#include "support/EncodedImage.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// A PDF of `pages` empty A4 pages, with a correct cross-reference table.
QByteArray emptyPdf(int pages)
{
    QList<QByteArray> objects;
    QByteArray kids;
    for (int page = 0; page < pages; ++page) {
        // Objects 1 and 2 are the catalog and the page tree, so pages start at 3: two pages give
        // "3 0 R 4 0 R ".
        kids += QByteArray::number(3 + page) + " 0 R ";
    }
    objects << "<< /Type /Catalog /Pages 2 0 R >>"
            << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
    for (int page = 0; page < pages; ++page) {
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>";
    }
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int index = 0; index < objects.size(); ++index) {
        // Taken before the object is appended, since the table needs the byte where it begins. The
        // first is 9, the length of the header line.
        offsets << pdf.size();
        pdf += QByteArray::number(index + 1) + " 0 obj\n" + objects[index] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // One entry more than there are objects, for the free entry numbered 0.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets) {
        // Each entry must be exactly 20 bytes, including the space before the line break, because
        // readers find entries by multiplication.
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

class FilePreviewTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        // The name matters as well as the bytes, as tests choose its extension to suit the kind
        // they expect. The file closes when this function returns, so its data is written out
        // before load() reads it.
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir folder;
    const QSize bounds{800, 800};
};

TEST_F(FilePreviewTest, PicturesAreScaledIntoTheBounds)
{
    const QByteArray png = encodedImage("PNG", QSize(2000, 1000), Qt::blue);
    // The width is the tighter side: 2000 to 800 is a factor of 0.4, which takes the height from
    // 1000 to 400. The capital extension must be recognised too.
    const FilePreview preview = FilePreview::load(write(QStringLiteral("wide.PNG"), png), bounds);
    EXPECT_EQ(preview.kind, FilePreview::Kind::Image);
    EXPECT_EQ(preview.image.size(), QSize(800, 400));
}

TEST_F(FilePreviewTest, TextIsShownUpToItsLimit)
{
    const FilePreview small =
        FilePreview::load(write(QStringLiteral("notes.md"), "# Title\nsmall ✓"), bounds);
    EXPECT_EQ(small.kind, FilePreview::Kind::Text);
    EXPECT_EQ(small.text, QStringLiteral("# Title\nsmall ✓"));
    EXPECT_FALSE(small.textCut);

    // Plain ASCII, so bytes and characters count alike and the file is ten characters over the
    // limit.
    const QByteArray large(FilePreview::maxTextCharacters + 10, 'a');
    const FilePreview cut = FilePreview::load(write(QStringLiteral("big.log"), large), bounds);
    EXPECT_EQ(cut.text.size(), FilePreview::maxTextCharacters);
    EXPECT_TRUE(cut.textCut);
}

TEST_F(FilePreviewTest, PdfPagesAreRenderedUpToTheLimit)
{
    const FilePreview two = FilePreview::load(write(QStringLiteral("two.pdf"), emptyPdf(2)), bounds);
    EXPECT_EQ(two.kind, FilePreview::Kind::Pages);
    EXPECT_EQ(two.pageCount, 2);
    ASSERT_EQ(two.pages.size(), 2);
    // Pages are fitted to the width alone: A4 at 800 wide is about 1132 high, more than the
    // bounds.
    EXPECT_EQ(two.pages.first().width(), bounds.width());

    const FilePreview many = FilePreview::load(write(QStringLiteral("many.pdf"), emptyPdf(25)), bounds);
    // The count is that of the whole document, even though fewer pages are rendered.
    EXPECT_EQ(many.pageCount, 25);
    EXPECT_EQ(many.pages.size(), FilePreview::maxPages);
}

TEST_F(FilePreviewTest, SoundAndVideoGoToTheDesktopsPlayer)
{
    // Three bytes are no playable sound, so the kind cannot depend on decoding the file.
    EXPECT_EQ(FilePreview::load(write(QStringLiteral("song.mp3"), "ID3"), bounds).kind,
              FilePreview::Kind::External);
}

TEST_F(FilePreviewTest, UnreadableFilesFailWithASentence)
{
    // Both damaged files begin with a proper signature, so they fail while their contents are
    // read.
    const QString damagedPdf = write(QStringLiteral("damaged.pdf"), "%PDF-1.4 nothing else");
    const QString damagedPicture = write(QStringLiteral("damaged.png"), "\x89PNG\r\n\x1a\n garbage");
    for (const QString& path :
         {folder.filePath(QStringLiteral("missing.txt")), damagedPdf, damagedPicture, folder.path()}) {
        SCOPED_TRACE(path.toStdString());
        try {
            // Another type of exception would pass the handler below and fail the test.
            FilePreview::load(path, bounds);
            ADD_FAILURE() << "no error";
        } catch (const AppError& error) {
            EXPECT_EQ(error.sentence(), QStringLiteral("This file could not be opened for a preview."));
        }
    }
}

} // namespace
} // namespace quorvel
