#include "platform/FilePreviewSupport.h"

#include <QFileInfo>
#include <QSet>

namespace quorvel {

namespace {

const QSet<QString>& previewableExtensions()
{
    static const QSet<QString> extensions{
        // Documents
        QStringLiteral("pdf"),
        // Images
        QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"),
        QStringLiteral("heic"), QStringLiteral("webp"), QStringLiteral("tif"), QStringLiteral("tiff"),
        // Text and data
        QStringLiteral("txt"), QStringLiteral("md"), QStringLiteral("csv"), QStringLiteral("tsv"),
        QStringLiteral("json"), QStringLiteral("log"),
        // Audio
        QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("wav"), QStringLiteral("aac"),
        QStringLiteral("flac"), QStringLiteral("ogg"),
        // Video
        QStringLiteral("mp4"), QStringLiteral("mov")};
    return extensions;
}

} // namespace

bool FilePreviewSupport::allows(const QString& fileName)
{
    // QFileInfo::suffix() is the text after the last dot of the last component ("gz" for "a.tar.gz").
    const QString extension = QFileInfo(fileName).suffix().toLower();
    return !extension.isEmpty() && previewableExtensions().contains(extension);
}

} // namespace quorvel
