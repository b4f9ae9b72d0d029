#include "app/AppIcons.h"

// Resources of a static library are registered by name from the program.
static void registerIconResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)registered;
}

namespace quorvel {

QIcon AppIcons::application()
{
    registerIconResources();
    return QIcon(QStringLiteral(":/quorvel/icons/quorvel.svg"));
}

QIcon AppIcons::paperclip()
{
    registerIconResources();
    return QIcon(QStringLiteral(":/quorvel/icons/paperclip.svg"));
}

QIcon AppIcons::shield()
{
    registerIconResources();
    return QIcon(QStringLiteral(":/quorvel/icons/lock-shield.svg"));
}

} // namespace quorvel
