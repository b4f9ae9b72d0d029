#pragma once

#include "runtime/Task.h"

#include <QImage>
#include <QString>
#include <optional>

namespace quorvel {

// Decodes a stored image (base64 text of its encoded bytes) into a bounded bitmap, off the main thread.
struct PreviewImages {
    // The image scaled down so that its longer side is at most `maxPixels`, turned upright by its orientation
    // tag; nothing for text that is not strict base64 or bytes that are not an image.
    static std::optional<QImage> decodeNow(const QString& base64, int maxPixels);
    // The same on a worker thread.
    static Task<std::optional<QImage>> decode(QString base64, int maxPixels = 2400);
};

} // namespace quorvel
