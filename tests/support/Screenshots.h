#pragma once

// Helpers of the tests that save screenshots of real windows on an X server as artifacts. The including
// test target defines QUORVEL_ARTIFACT_DIR, the folder the pictures go to.

#include <QCoreApplication>
#include <QDir>
#include <QString>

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

} // namespace quorvel
