/*
 * Tests text recognition from picture to words: images are rendered or drawn, written as PNG or
 * JPEG bytes, turned into Base64 and handed to recognize, whose answer is compared after case and
 * punctuation are folded away. Two outcomes are kept apart: an empty text means the input held
 * nothing readable, while nullopt means the recognition itself failed. decodeImage is also called
 * directly, where size and orientation can be checked on pixels instead of recognised words.
 */
#include "platform/Base64.h"
#include "platform/linux/TesseractTextRecognizer.h"
#include "support/TextImage.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace quorvel;

namespace {

const QStringList kLines = {QStringLiteral("Quarterly budget review"),
                            QStringLiteral("Meeting moved to Thursday"),
                            QStringLiteral("Bring the signed contracts")};

QImage textImage(const QStringList& lines)
{
    return QImage::fromData(textImagePng(lines));
}

QByteArray encoded(const QImage& image, const char* format = "png")
{
    // The buffer owns its byte array, so data() holds the finished file once the writer is done. A
    // failed write is reported, but the test goes on with whatever bytes there are.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image));
    return buffer.data();
}

QString base64(const QByteArray& bytes)
{
    return encodeBase64(bytes);
}

// Lower-case words without punctuation, so that a stray comma or a capital read as small does not count.
QString folded(const QString& line)
{
    // Lower-casing has to come before the removal, which drops whatever is not a to z or a space:
    // "Budget, Review" becomes "budget review", but in the other order "udget eview". Digits go
    // too, so sample lines must differ in their letters.
    return line.toLower().remove(QRegularExpression(QStringLiteral("[^a-z ]"))).simplified();
}

QStringList foldedLines(const QString& text)
{
    // Empty parts are kept, so a blank line between two recognised lines makes the lists differ.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        line = folded(line);
    }
    return lines;
}

// A JPEG whose Exif orientation says "turn 90 degrees clockwise to show".
QByteArray jpegRotatedByExif(const QImage& image)
{
    QByteArray jpeg = encoded(image, "jpeg");
    const QByteArray exif = QByteArray("Exif\0\0", 6) +
                            QByteArray::fromHex("4d4d002a000000080001011200030000000100060000000000000000");
    // The segment's length field counts its own two bytes as well as the payload, but not the ffe1
    // marker before it. It is stored high byte first.
    const int length = static_cast<int>(exif.size()) + 2;
    QByteArray segment = QByteArray::fromHex("ffe1");
    segment.append(static_cast<char>(length >> 8));
    segment.append(static_cast<char>(length & 0xff));
    jpeg.insert(2, segment + exif); // right after the start-of-image marker
    return jpeg;
}

// What `work` wrote on file descriptor 2, where a C library prints; stderr is put back afterwards.
QByteArray writtenToStderr(const std::function<void()>& work)
{
    QTemporaryFile capture;
    EXPECT_TRUE(capture.open());
    // Flushed on both sides of the work: here so that earlier buffered text goes to the real
    // stderr, and afterwards so that the work's own text lands in the capture before the
    // descriptor is put back.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture.handle(), STDERR_FILENO);
    work();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // The duplicated descriptor shares its file offset with the capture, so the writes have moved
    // it to the end.
    capture.seek(0);
    return capture.readAll();
}

} // namespace

TEST(TextRecognizerTest, ReadsLinesInOrderJoinedByNewlines)
{
    TesseractTextRecognizer recognizer;
    const std::optional<QString> text = recognizer.recognize(base64(encoded(textImage(kLines))));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(foldedLines(*text), foldedLines(kLines.join(QLatin1Char('\n')))) << text->toStdString();
    EXPECT_EQ(*text, text->trimmed());
}

// Images without text read as empty text. The program's stderr is the user's journal: the recognition
// library's own remarks (it says "Empty page!!" of a drawing without words) stay out of it.
TEST(TextRecognizerTest, ImagesWithoutTextGiveEmptyTextAndNothingReachesStderr)
{
    QImage blank(800, 600, QImage::Format_RGB32);
    blank.fill(Qt::white);
    QImage drawing = blank.copy();
    {
        QPainter painter(&drawing);
        painter.setPen(QPen(Qt::black, 3));
        painter.drawEllipse(200, 150, 300, 300);
        painter.drawLine(0, 0, 800, 600);
    }
    const std::pair<const char*, QImage> cases[] = {{"blank", blank}, {"a drawing", drawing}};
    for (const auto& [name, image] : cases) {
        const QString input = base64(encoded(image));
        std::optional<QString> text;
        // The recognizer is built inside the capture, so what its construction prints counts as
        // well as what reading prints.
        const QByteArray printed =
            writtenToStderr([&] { text = TesseractTextRecognizer().recognize(input); });
        ASSERT_TRUE(text.has_value()) << name;
        EXPECT_EQ(*text, QString()) << name;
        EXPECT_EQ(printed.toStdString(), std::string()) << name;
    }
}

TEST(TextRecognizerTest, UndecodableInputGivesEmptyTextNotAnError)
{
    const QByteArray png = encoded(textImage(kLines));
    const QString cases[] = {
        QStringLiteral("not base64 at all!"),
        base64(png).chopped(2),              // padding missing
        QStringLiteral(" ") + base64(png),   // white space
        base64("plain words, not an image"), // no image format
        base64(png.left(png.size() / 3)),    // cut off inside the pixel data
        QString(),
    };
    // One recognizer takes all the inputs in turn, so a refused one must leave it usable for the
    // next.
    TesseractTextRecognizer recognizer;
    for (const QString& input : cases) {
        const std::optional<QString> text = recognizer.recognize(input);
        ASSERT_TRUE(text.has_value()) << input.left(40).toStdString();
        EXPECT_EQ(*text, QString()) << input.left(40).toStdString();
    }
}

TEST(TextRecognizerTest, HugeImageIsScaledDownAndStillRead)
{
    // Above the limit of 2048 on the long side: 4400 becomes 2048, and 1320 * 2048 / 4400 = 614.4
    // is cut to 614.
    const QImage huge = textImage(kLines).scaled(4400, 1320, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QByteArray png = encoded(huge);

    const QImage decoded = TesseractTextRecognizer::decodeImage(png);
    EXPECT_EQ(decoded.size(), QSize(2048, 614));

    const std::optional<QString> text = TesseractTextRecognizer().recognize(base64(png));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(foldedLines(*text), foldedLines(kLines.join(QLatin1Char('\n')))) << text->toStdString();
}

TEST(TextRecognizerTest, DecodingAppliesOrientationAndNeverUpscales)
{
    // Already under the limit, so the size must come back unchanged.
    QImage small(300, 100, QImage::Format_RGB32);
    small.fill(Qt::white);
    EXPECT_EQ(TesseractTextRecognizer::decodeImage(encoded(small)).size(), QSize(300, 100));

    // Red marks the stored top-left corner; shown turned clockwise it is the top-right one.
    QImage wide(3000, 1000, QImage::Format_RGB32);
    wide.fill(Qt::white);
    // The painter is a temporary that ends with this statement, so the image is complete before it
    // is encoded.
    QPainter(&wide).fillRect(0, 0, 300, 300, Qt::red);
    const QImage shown = TesseractTextRecognizer::decodeImage(jpegRotatedByExif(wide));
    EXPECT_EQ(shown.size(), QSize(682, 2048)); // 3000:1000 turned, the short side rounded down
    // The red square is about 204 pixels wide after scaling, so a point 10 pixels in lies well
    // inside it. JPEG is lossy, hence bounds instead of exact colours.
    const QColor corner = shown.pixelColor(shown.width() - 10, 10);
    EXPECT_GT(corner.red(), 200);
    EXPECT_LT(corner.green(), 60);
    EXPECT_GT(shown.pixelColor(10, 10).green(), 200);
}

TEST(TextRecognizerTest, WatchdogCancelsAndReportsAnError)
{
    // One millisecond is far too short for nine lines of text, so the time limit must strike.
    TesseractTextRecognizer recognizer(std::chrono::milliseconds(1));
    const QImage large = textImage(kLines + kLines + kLines);
    EXPECT_EQ(recognizer.recognize(base64(encoded(large))), std::nullopt);
}

TEST(TextRecognizerTest, MissingLanguageDataIsAnErrorNotEmptyText)
{
    TesseractTextRecognizer recognizer(std::chrono::seconds(10), QStringLiteral("/nonexistent/tessdata"));
    EXPECT_EQ(recognizer.recognize(base64(encoded(textImage(kLines)))), std::nullopt);
}
