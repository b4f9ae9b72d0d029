#pragma once

#include <QString>

namespace quorvel {

// The one place that decides, by the file name alone, whether a file gets a preview, so that every view of
// files (the Files window, the panel's file cards, the library screen) answers the same way.
struct FilePreviewSupport {
    // True when the last path component's extension (after its last dot, any case) is one of the formats
    // the previewer shows. Pure; callable from any thread.
    static bool allows(const QString& fileName);
};

} // namespace quorvel
