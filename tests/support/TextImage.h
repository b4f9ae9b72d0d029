#pragma once

#include <QByteArray>
#include <QStringList>

#include <leptonica/allheaders.h>

namespace quorvel {

// PNG bytes of black text on white, one line under the other, in Leptonica's built-in bitmap font: the tests
// run without a GUI application, so Qt cannot draw text, and Leptonica comes with the recogniser anyway.
inline QByteArray textImagePng(const QStringList& lines)
{
    L_BMF* font = bmfCreate(nullptr, 20);
    PIX* pix = pixCreate(1100, 90 * int(lines.size()) + 60, 8);
    pixSetAllArbitrary(pix, 255);
    for (int i = 0; i < lines.size(); ++i) {
        l_int32 width = 0;
        l_int32 overflow = 0;
        pixSetTextline(pix, font, lines[i].toUtf8().constData(), 0, 40, 80 + 90 * i, &width, &overflow);
    }
    l_uint8* png = nullptr;
    size_t size = 0;
    pixWriteMem(&png, &size, pix, IFF_PNG);
    QByteArray bytes(reinterpret_cast<const char*>(png), qsizetype(size));
    lept_free(png);
    pixDestroy(&pix);
    bmfDestroy(&font);
    return bytes;
}

} // namespace quorvel
