/*
 * Reads one file into a FilePreview, choosing the loader from the lower-cased suffix: PDF pages
 * first, then a short list of text types. Other files are probed as images, and what Qt does not
 * recognise stays External without an error. The loaders share one failure path, a thrown
 * AppError, so a returned preview of another kind is ready to draw.
 */
#include "app/FilePreview.h"

#include "platform/linux/PopplerPdfDocument.h"
#include "runtime/AppError.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringDecoder>

namespace quorvel {

namespace {

[[noreturn]] void cannotOpen()
{
    throw AppError::message(QStringLiteral("This file could not be opened for a preview."));
}

// Shrinks while decoding and never enlarges: with bounds of 1600x1600, a 4000x3000 picture is read
// at 1600x1200 and an 800x600 one keeps its size. When the reader cannot tell the size beforehand,
// the picture is read unscaled.
QImage loadImage(const QString& path, QSize bounds)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > bounds.width() || size.height() > bounds.height())) {
        reader.setScaledSize(size.scaled(bounds, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        cannotOpen();
    }
    return image;
}

FilePreview loadText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        cannotOpen();
    }
    // Four bytes per character at most in UTF-8: read no more than the shown text can need.
    const QByteArray bytes = file.read(FilePreview::maxTextCharacters * 4 + 1);
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    FilePreview preview;
    preview.kind = FilePreview::Kind::Text;
    // Must be worked out before the truncation below, which would hide the excess. A plain ASCII
    // file of 300000 bytes is read whole, yet its text exceeds 262144 and counts as cut.
    preview.textCut = text.size() > FilePreview::maxTextCharacters || !file.atEnd();
    text.truncate(FilePreview::maxTextCharacters);
    preview.text = std::move(text);
    return preview;
}

FilePreview loadPages(const QString& path, QSize bounds)
{
    const std::unique_ptr<PdfDocument> document = openPdfDocument(path);
    if (!document || document->isLocked()) {
        cannotOpen();
    }
    FilePreview preview;
    preview.kind = FilePreview::Kind::Pages;
    preview.pageCount = document->pageCount();
    for (int index = 0; index < std::min(preview.pageCount, FilePreview::maxPages); ++index) {
        // Each page as wide as the bounds.
        const QImage page = document->pageImage(index, bounds.width());
        // A page that cannot be drawn is skipped; only a document without a single drawn page
        // fails.
        if (!page.isNull()) {
            preview.pages.append(page);
        }
    }
    if (preview.pages.isEmpty()) {
        cannotOpen();
    }
    return preview;
}

} // namespace

FilePreview FilePreview::load(const QString& path, QSize bounds)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        cannotOpen();
    }
    const QString extension = info.suffix().toLower();
    if (extension == QLatin1String("pdf")) {
        return loadPages(path, bounds);
    }
    static const QStringList textExtensions{QStringLiteral("txt"),  QStringLiteral("md"),
                                            QStringLiteral("csv"),  QStringLiteral("tsv"),
                                            QStringLiteral("json"), QStringLiteral("log")};
    if (textExtensions.contains(extension)) {
        return loadText(path);
    }
    if (!QImageReader::imageFormat(path).isEmpty()) {
        FilePreview preview;
        preview.kind = Kind::Image;
        preview.image = loadImage(path, bounds);
        return preview;
    }
    return FilePreview{};
}

} // namespace quorvel
