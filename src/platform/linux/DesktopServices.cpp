/*
 * Creates the Linux implementation of each desktop service and returns them together in one
 * object. The application object must exist before the call, because the clipboard service needs a
 * QGuiApplication.
 */
#include "platform/DesktopServices.h"

#include "platform/linux/ClipboardPasteboard.h"
#include "platform/linux/LogindSessionMonitor.h"
#include "platform/linux/X11HotKey.h"
#include "platform/linux/X11Workspace.h"
#include "platform/linux/XTestPaster.h"
#include "platform/linux/XdgLoginItem.h"

#include <QCoreApplication>

namespace quorvel {

DesktopServices makeDesktopServices()
{
    DesktopServices services;
    services.pasteboard = std::make_unique<ClipboardPasteboard>();
    services.workspace = std::make_unique<X11Workspace>();
    services.hotKey = std::make_unique<X11HotKey>();
    services.paster = std::make_unique<XTestPaster>();
    // The login item is given the path of the executable that is running now.
    services.loginItem = std::make_unique<XdgLoginItem>(XdgLoginItem::standardFolder(),
                                                        QCoreApplication::applicationFilePath());
    services.sessionMonitor = std::make_unique<LogindSessionMonitor>();
    return services;
}

} // namespace quorvel
