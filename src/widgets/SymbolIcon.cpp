#include "widgets/SymbolIcon.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace quorvel {

namespace {

QString resourcePath(const QString& name)
{
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

// The set is drawn in black on transparent, with white marks as cut-outs (the lines inside a filled circle):
// what is black takes `color`, what is white lets the background through, grey lies between.
QImage tinted(QImage drawn, const QColor& color)
{
    QImage out(drawn.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < drawn.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        auto* to = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < drawn.width(); ++x) {
            const int coverage = qAlpha(from[x]) * (255 - qGray(from[x])) / 255;
            to[x] =
                qPremultiply(qRgba(color.red(), color.green(), color.blue(), coverage * color.alpha() / 255));
        }
    }
    return out;
}

} // namespace

bool SymbolIcon::exists(const QString& name)
{
    return QFile::exists(resourcePath(name));
}

QPixmap SymbolIcon::pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    // The cards draw their symbols at every paint, and the start draws a few dozen: each symbol, size,
    // colour and scale is drawn once (reading and drawing its SVG takes about a tenth of a millisecond) and
    // shared after. There are a few dozen of them, a few kilobytes each.
    static QHash<QString, QPixmap> drawn;
    const QString key = QStringLiteral("%1/%2/%3/%4")
                            .arg(name)
                            .arg(size)
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(devicePixelRatio);
    const auto found = drawn.constFind(key);
    if (found != drawn.constEnd()) {
        return *found;
    }
    QPixmap pixmap = draw(name, size, color, devicePixelRatio);
    drawn.insert(key, pixmap);
    return pixmap;
}

QPixmap SymbolIcon::draw(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    QSvgRenderer renderer(resourcePath(name));
    if (!renderer.isValid()) {
        return {};
    }
    const int pixels = qRound(size * devicePixelRatio);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    QPixmap pixmap = QPixmap::fromImage(tinted(image.convertToFormat(QImage::Format_ARGB32), color));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon SymbolIcon::icon(const QString& name, const QColor& color, int size)
{
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        const QPixmap drawn = pixmap(name, size, color, ratio);
        if (!drawn.isNull()) {
            icon.addPixmap(drawn);
        }
    }
    return icon;
}

} // namespace quorvel
