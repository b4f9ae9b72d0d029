#include "platform/linux/TesseractTextRecognizer.h"

#include "platform/Base64.h"
#include "platform/UnicodeText.h"

#include <QBuffer>
#include <QImageReader>
#include <QStringList>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <memory>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace quorvel {

namespace {

// Screenshots carry no trustworthy resolution; this keeps Tesseract from guessing (and complaining).
constexpr int kAssumedPixelsPerInch = 144;

QSize boundedSize(QSize size, int maxSide)
{
    if (size.width() <= maxSide && size.height() <= maxSide) {
        return size;
    }
    return size.scaled(maxSide, maxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// Tesseract spreads its work over OpenMP threads that spin while they wait. On a busy desktop they crowd
// out each other and everything else, and a recognition that takes a second can take ten times as long.
// One thread per recognition is steady; this holds for the calling thread only.
void useOneThread()
{
#ifdef _OPENMP
    omp_set_dynamic(1);
    omp_set_num_threads(1);
#endif
}

QStringList textLines(tesseract::TessBaseAPI& api)
{
    QStringList lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) {
        return lines;
    }
    do {
        const std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!utf8) {
            continue;
        }
        const QString line = trimmedWhitespaceAndNewlines(QString::fromUtf8(utf8.get()));
        if (!line.isEmpty()) {
            lines.append(line);
        }
    } while (it->Next(tesseract::RIL_TEXTLINE));
    return lines;
}

} // namespace

TesseractTextRecognizer::TesseractTextRecognizer(std::chrono::milliseconds timeLimit, QString dataPath)
    : m_timeLimit(timeLimit), m_dataPath(std::move(dataPath))
{
}

std::optional<QString> TesseractTextRecognizer::recognize(const QString& base64Image)
{
    const std::optional<QByteArray> bytes = decodeBase64Strict(base64Image);
    if (!bytes) {
        return QString();
    }
    const QImage image = decodeImage(*bytes);
    if (image.isNull()) {
        return QString();
    }
    return recognizeImage(image);
}

QImage TesseractTextRecognizer::decodeImage(const QByteArray& bytes, int maxSide)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid()) {
        reader.setScaledSize(boundedSize(size, maxSide));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    // Some formats tell their size only once read, and a handler may ignore the scaled size.
    const QSize bounded = boundedSize(image.size(), maxSide);
    if (bounded != image.size()) {
        image = image.scaled(bounded, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

std::optional<QString> TesseractTextRecognizer::recognizeImage(const QImage& image) const
{
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    useOneThread();
    tesseract::TessBaseAPI api;
    const QByteArray dataPath = m_dataPath.toLocal8Bit();
    if (api.Init(dataPath.isEmpty() ? nullptr : dataPath.constData(), "eng", tesseract::OEM_LSTM_ONLY) != 0) {
        return std::nullopt; // no language data: an error, so the image is tried again later
    }
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(gray.constBits(), gray.width(), gray.height(), 1, static_cast<int>(gray.bytesPerLine()));
    api.SetSourceResolution(kAssumedPixelsPerInch);

    // The watchdog: Tesseract checks the deadline between words and gives up with an error.
    tesseract::ETEXT_DESC monitor;
    monitor.set_deadline_msecs(static_cast<int32_t>(m_timeLimit.count()));
    if (api.Recognize(&monitor) != 0) {
        return std::nullopt;
    }
    return graphemePrefix(textLines(api).join(QLatin1Char('\n')), kMaxGraphemes);
}

} // namespace quorvel
