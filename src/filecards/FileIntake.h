#pragma once

#include "filecards/ItemProvider.h"
#include "runtime/Task.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace quorvel {

// Files handed over by other programs as item providers: which of a provider's types to load, and the
// staging of the delivered file as a private copy that the upload can read later.
struct FileIntake {
    // "text/uri-list": a provider that offers its file by reference.
    static inline const QString fileURLType = QStringLiteral("text/uri-list");
    static inline const QString dataType = QStringLiteral("application/octet-stream");

    // The type to load: the first known concrete file type (not bare data, not an image, plain text or a
    // link), else a file reference, else bare data unless an image, a text or a link is offered too.
    static std::optional<QString> fileType(const QStringList& types);

    // Loads the provider's file as `type` and copies it into a folder of its own under `stagingRoot`;
    // returns the copy's path. Cancelling the calling task stops the load; a file that arrives after that is
    // deleted.
    static Task<QString> stage(std::shared_ptr<ItemProvider> provider, QString type, QString stagingRoot);

    // Copies `source` (a regular file of 1 byte to the transfer limit) to `stagingRoot`/<new id>/ under
    // `name` (the source's extension added when the name has none), made safe; returns the copy's path.
    // Nothing stays behind when it fails. Blocks: call it off the main thread.
    static QString copy(const QString& source, const std::optional<QString>& name,
                        const QString& stagingRoot);

    // The staging folder that holds `path` (the copy's own folder).
    static QString folderOf(const QString& path);
};

} // namespace quorvel
