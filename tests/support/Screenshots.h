#pragma once

// Helpers of the tests that save screenshots of real windows on an X server as artifacts. The including
// test target defines QUORVEL_ARTIFACT_DIR, the folder the pictures go to.

#include "support/XwdImage.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>

namespace quorvel {

#ifdef QUORVEL_ARTIFACT_DIR
// The path of artifact `name`, its folder made when missing.
inline QString artifactPath(const QString& name)
{
    QDir().mkpath(QStringLiteral(QUORVEL_ARTIFACT_DIR));
    return QStringLiteral(QUORVEL_ARTIFACT_DIR "/") + name;
}
#endif

// Lets the X server map and draw what was shown.
inline void settle()
{
    for (int turn = 0; turn < 20; ++turn) {
        QCoreApplication::processEvents();
    }
}

// What the screen shows in `area` (screen coordinates). With-x11-session starts Xvfb with its screen in a
// file (QUORVEL_X11_FRAMEBUFFER), which is read when there is one: a capture of the root window through the
// X server shows a window lying wholly over another (a dialog over its window) as black. Elsewhere the
// screen is captured through the X server. A null image when the area cannot be read.
inline QImage screenArea(const QRect& area)
{
    const QString framebuffer = qEnvironmentVariable("QUORVEL_X11_FRAMEBUFFER");
    if (!framebuffer.isEmpty()) {
        return readXwd(framebuffer, area).value_or(QImage());
    }
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
}

// What the screen shows of `widget`.
inline QImage screenshotOf(const QWidget& widget)
{
    return screenArea(QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()));
}

} // namespace quorvel
