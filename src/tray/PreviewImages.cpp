/*
 * Turns base64 text into an upright image of limited size, either on the calling thread or as a
 * detached job that runs the same function. Each step that fails ends in an empty optional, not an
 * exception.
 */
#include "tray/PreviewImages.h"

#include "platform/Base64.h"
#include "runtime/Cancellation.h"
#include "runtime/Detached.h"

#include <QBuffer>
#include <QImageReader>

namespace quorvel {

std::optional<QImage> PreviewImages::decodeNow(const QString& base64, int maxPixels)
{
    const std::optional<QByteArray> bytes = decodeBase64Strict(base64);
    if (!bytes) {
        return std::nullopt;
    }
    QBuffer buffer;
    buffer.setData(*bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // The size comes from the reader before any pixels are decoded; an image whose size it cannot
    // tell is refused, since the bound could not be applied.
    if (!size.isValid()) {
        return std::nullopt;
    }
    // The bound is square, so it holds whichever way the orientation tag turns the image afterwards.
    if (std::max(size.width(), size.height()) > maxPixels) {
        // With a limit of 2400, 4000 x 3000 becomes 2400 x 1800; smaller images are never
        // enlarged.
        size.scale(maxPixels, maxPixels, Qt::KeepAspectRatio);
        reader.setScaledSize(size);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}

Task<std::optional<QImage>> PreviewImages::decode(QString base64, int maxPixels)
{
    if (isCancelled()) {
        co_return std::nullopt;
    }
    auto job = [base64 = std::move(base64), maxPixels] { return decodeNow(base64, maxPixels); };
    co_return co_await detached(Priority::UserInitiated, std::move(job));
}

} // namespace quorvel
