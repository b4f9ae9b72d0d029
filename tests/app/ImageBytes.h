#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace quorvel {

// An image of one colour, encoded in `format` ("PNG", "TIFF", ...).
inline QByteArray encodedImage(QSize size, Qt::GlobalColor colour, const char* format = "PNG")
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace quorvel
