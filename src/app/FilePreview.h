#pragma once

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <optional>

namespace quorvel {

// What the preview window shows of one file: a picture, text, the first pages of a PDF, or nothing it can
// draw itself (sound and video, which the desktop's own player opens).
struct FilePreview {
    enum class Kind { Image, Text, Pages, External };

    Kind kind = Kind::External;
    QImage image;
    QString text;
    bool textCut = false; // the file holds more text than is shown
    QList<QImage> pages;
    int pageCount = 0;

    // The most text and pages a preview holds.
    static constexpr qsizetype maxTextCharacters = 262144;
    static constexpr int maxPages = 20;

    // Reads the file at `path`, whose name FilePreviewSupport allows; pictures and pages fit in `bounds`.
    // Blocking: run it off the main thread. Throws AppError with a sentence when the file cannot be read.
    static FilePreview load(const QString& path, QSize bounds);
};

} // namespace quorvel
