#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace quorvel {

// The bundled icon set, named by the symbol names the windows use ("lock.fill", "doc.on.doc", ...), drawn in
// the colour asked for so that it follows the desktop's light or dark palette.
struct SymbolIcon {
    // Whether the set holds the symbol.
    static bool exists(const QString& name);
    // The symbol at `size` logical pixels in `color`; a null pixmap for an unknown name. Drawn once for each
    // set of arguments and shared after; main thread only, as pixmaps are.
    static QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0);
    // An icon that draws the symbol in `color`.
    static QIcon icon(const QString& name, const QColor& color, int size = 16);

private:
    static QPixmap draw(const QString& name, int size, const QColor& color, qreal devicePixelRatio);
};

} // namespace quorvel
