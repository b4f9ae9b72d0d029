#pragma once

// Included by a test file of a widget test executable: the whole executable then runs on an offscreen screen
// of 800 × 600, the smallest the program is made for, instead of the platform's larger default, so that its
// windows are tried where they cannot open at their own size. It takes effect before main() makes the
// application; a platform chosen from outside (QT_QPA_PLATFORM other than plain "offscreen") is left alone.

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

namespace quorvel::test {

inline constexpr int smallScreenWidth = 800;
inline constexpr int smallScreenHeight = 600;

inline bool useSmallTestScreen()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != "offscreen") {
        return false;
    }
    // The platform reads its screens from a file, which must last until the application has started.
    static const auto folder = std::make_unique<QTemporaryDir>();
    QFile file(folder->filePath(QStringLiteral("screens.json")));
    if (!folder->isValid() || !file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(QByteArrayLiteral(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": )") +
               QByteArray::number(smallScreenWidth) + QByteArrayLiteral(R"(, "height": )") +
               QByteArray::number(smallScreenHeight) +
               QByteArrayLiteral(R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})"));
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(file.fileName()));
    return true;
}

inline const bool smallTestScreen = useSmallTestScreen();

} // namespace quorvel::test
