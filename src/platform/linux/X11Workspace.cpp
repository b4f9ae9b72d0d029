#include "platform/linux/X11Workspace.h"

#include <QFileInfo>

namespace quorvel {

namespace {

// WM_CLASS holds two NUL-terminated strings: the instance name, then the class.
QString windowClass(const QByteArray& wmClass)
{
    const auto parts = wmClass.split('\0');
    return parts.size() >= 2 ? QString::fromLocal8Bit(parts[1]) : QString();
}

// The window's attributes, or null when it is gone.
x11::Reply<xcb_get_window_attributes_reply_t> attributesOf(xcb_connection_t* xcb, xcb_window_t window)
{
    return x11::Reply<xcb_get_window_attributes_reply_t>(
        xcb_get_window_attributes_reply(xcb, xcb_get_window_attributes(xcb, window), nullptr));
}

// Whether `window` is mapped with all its ancestors. A window manager can leave a withdrawn window named
// active when nothing else takes the keyboard after it (the panel hidden on an empty desktop).
bool viewable(xcb_connection_t* xcb, xcb_window_t window)
{
    const auto attributes = attributesOf(xcb, window);
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

} // namespace

X11Workspace::X11Workspace(DesktopEntries entries)
    : m_connection(x11::qtConnection()), m_entries(std::move(entries))
{
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() const
{
    if (!m_connection) {
        return std::nullopt;
    }
    auto* xcb = m_connection->xcb;
    const auto active =
        x11::propertyValue(xcb, m_connection->root, x11::atom(xcb, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!active || *active == XCB_NONE || !viewable(xcb, *active)) {
        return std::nullopt;
    }
    RunningApplication application;
    application.window = *active;
    application.processId =
        x11::propertyValue(xcb, *active, x11::atom(xcb, "_NET_WM_PID"), XCB_ATOM_CARDINAL).value_or(0);
    application.applicationId =
        windowClass(x11::property(xcb, *active, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).value_or(QByteArray()));
    const auto entry = m_entries.find(application.applicationId);
    application.name = entry && !entry->name.isEmpty() ? entry->name : application.applicationId;
    return application;
}

bool X11Workspace::isRunning(const RunningApplication& application) const
{
    if (!m_connection || application.window == 0) {
        return false;
    }
    return attributesOf(m_connection->xcb, static_cast<xcb_window_t>(application.window)) != nullptr;
}

bool X11Workspace::activate(const RunningApplication& application)
{
    if (!isRunning(application)) {
        return false;
    }
    auto* xcb = m_connection->xcb;
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = static_cast<xcb_window_t>(application.window);
    request.type = x11::atom(xcb, "_NET_ACTIVE_WINDOW");
    // Source 2 ("pager"): the user asked for this window by picking an item, so focus-stealing prevention
    // should let it through.
    request.data.data32[0] = 2;
    request.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(xcb, 0, m_connection->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(xcb);
    return true;
}

QIcon X11Workspace::applicationIcon(const QString& applicationId) const
{
    const auto entry = m_entries.find(applicationId);
    const auto name = entry && !entry->icon.isEmpty() ? entry->icon : applicationId.toLower();
    if (QFileInfo(name).isAbsolute()) {
        return QIcon(name);
    }
    return QIcon::fromTheme(name);
}

} // namespace quorvel
