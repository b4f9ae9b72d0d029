#pragma once

// Reads an X Window Dump (XWD) file into a QImage. Xvfb keeps its screen in such a file when started with
// -fbdir: unlike a capture of the root window through the X server, which shows a window lying wholly over
// another as black, the file holds what the screen shows.

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QString>
#include <QtEndian>

#include <array>
#include <bit>
#include <optional>

namespace quorvel {

namespace xwd {

// The header's fields, in file order, each a 32-bit big-endian number.
enum Field {
    HeaderSize,
    FileVersion,
    PixmapFormat,
    PixmapDepth,
    PixmapWidth,
    PixmapHeight,
    XOffset,
    ByteOrder,
    BitmapUnit,
    BitmapBitOrder,
    BitmapPad,
    BitsPerPixel,
    BytesPerLine,
    VisualClass,
    RedMask,
    GreenMask,
    BlueMask,
    BitsPerRgb,
    ColormapEntries,
    ColourCount,
    FieldCount = 25,
};
inline constexpr quint32 version = 7;
inline constexpr quint32 zPixmap = 2;
inline constexpr quint32 lsbFirst = 0;
inline constexpr qsizetype colourEntryBytes = 12;

// The 8-bit value of the channel `mask` selects in `pixel`.
inline int channel(quint32 pixel, quint32 mask)
{
    if (mask == 0) {
        return 0;
    }
    const quint32 value = (pixel & mask) >> std::countr_zero(mask);
    const quint32 maximum = mask >> std::countr_zero(mask);
    return int(value * 255 / maximum);
}

} // namespace xwd

// The part `area` (the whole picture when empty; clipped to the picture) of the true-colour picture in
// `bytes`, 24 or 32 bits per pixel; nothing when the bytes are no such picture or the area lies outside it.
inline std::optional<QImage> decodeXwd(const QByteArray& bytes, QRect area = {})
{
    using namespace xwd;
    std::array<quint32, FieldCount> header{};
    if (bytes.size() < qsizetype(sizeof header)) {
        return std::nullopt;
    }
    for (int i = 0; i < FieldCount; ++i) {
        header[i] = qFromBigEndian<quint32>(bytes.constData() + 4 * i);
    }
    const int bitsPerPixel = int(header[BitsPerPixel]);
    if (header[FileVersion] != version || header[PixmapFormat] != zPixmap ||
        (bitsPerPixel != 32 && bitsPerPixel != 24)) {
        return std::nullopt;
    }
    const QRect whole(0, 0, int(header[PixmapWidth]), int(header[PixmapHeight]));
    area = area.isEmpty() ? whole : area.intersected(whole);
    const qint64 pixels = qint64(header[HeaderSize]) + qint64(header[ColourCount]) * colourEntryBytes;
    const qint64 lineBytes = header[BytesPerLine];
    if (area.isEmpty() || pixels + lineBytes * whole.height() > bytes.size()) {
        return std::nullopt;
    }
    const int pixelBytes = bitsPerPixel / 8;
    const bool littleEndian = header[ByteOrder] == lsbFirst;
    QImage image(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
        const auto* line =
            reinterpret_cast<const uchar*>(bytes.constData() + pixels + lineBytes * (area.y() + y));
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < area.width(); ++x) {
            const uchar* at = line + qsizetype(area.x() + x) * pixelBytes;
            quint32 pixel = 0;
            for (int b = 0; b < pixelBytes; ++b) {
                const int shift = littleEndian ? 8 * b : 8 * (pixelBytes - 1 - b);
                pixel |= quint32(at[b]) << shift;
            }
            out[x] = qRgb(channel(pixel, header[RedMask]), channel(pixel, header[GreenMask]),
                          channel(pixel, header[BlueMask]));
        }
    }
    return image;
}

// The part `area` of the XWD file at `path`; nothing when it cannot be read or decoded.
inline std::optional<QImage> readXwd(const QString& path, QRect area = {})
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return decodeXwd(file.readAll(), area);
}

} // namespace quorvel
