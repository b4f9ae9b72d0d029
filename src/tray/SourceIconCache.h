#pragma once

#include <QCache>
#include <QIcon>
#include <QString>
#include <optional>

namespace quorvel {

// Application icons by application id (the id a captured item's source carries): the icon named by the
// application's desktop entry, from the desktop's icon theme. Found icons are kept (at most 128); ids that
// no installed application has are not remembered and are looked up again next time.
class SourceIconCache {
public:
    static std::optional<QIcon> icon(const QString& applicationId);

    // The icon name a desktop entry gives, or nothing when no entry is installed for the id.
    static std::optional<QString> iconName(const QString& applicationId);
};

} // namespace quorvel
