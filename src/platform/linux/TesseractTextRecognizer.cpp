#include "platform/linux/TesseractTextRecognizer.h"

#include "platform/Base64.h"
#include "platform/PlatformLog.h"
#include "platform/UnicodeText.h"
#include "platform/linux/LoadedModule.h"
#include "platform/linux/ModuleEntries.h"

#include <QBuffer>
#include <QImageReader>
#include <QStringList>

#include <stdexcept>

namespace quorvel {

namespace {

QSize boundedSize(QSize size, int maxSide)
{
    if (size.width() <= maxSide && size.height() <= maxSide) {
        return size;
    }
    return size.scaled(maxSide, maxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// Tesseract and what it loads (about fifty libraries) come with the recogniser's own library, on the first
// recognition rather than at every start of the program.
modules::RecognizeText loadedRecognizer()
{
    static LoadedModule module(QString::fromLatin1(modules::ocrFile));
    return reinterpret_cast<modules::RecognizeText>(module.entry(modules::recognizeTextEntry));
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
    modules::RecognizeText recognizeText = nullptr;
    try {
        recognizeText = loadedRecognizer();
    } catch (const std::runtime_error& failure) {
        // As a recognition that reports an error: the image is tried again later.
        qCWarning(platformLog, "Text recognition is unavailable. %s", failure.what());
        return std::nullopt;
    }
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    QStringList lines;
    if (!recognizeText(gray, static_cast<int>(m_timeLimit.count()), m_dataPath.toLocal8Bit(), &lines)) {
        return std::nullopt; // no language data, or the watchdog: an error, so the image is tried again later
    }
    QStringList shown;
    for (const QString& line : lines) {
        const QString trimmed = trimmedWhitespaceAndNewlines(line);
        if (!trimmed.isEmpty()) {
            shown.append(trimmed);
        }
    }
    return graphemePrefix(shown.join(QLatin1Char('\n')), kMaxGraphemes);
}

} // namespace quorvel
