/*
 * Borrows Qt's connection to the X server and wraps the two lookups made on it, atoms and window
 * properties. Each lookup sends a request and blocks until its reply is in; the reply is owned by
 * a Reply, which frees it on every return. Only atoms are remembered between calls, while
 * properties are read afresh.
 */
#include "platform/linux/X11Connection.h"

#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <cstring>

namespace quorvel::x11 {

std::optional<Connection> qtConnection()
{
    auto* application = qGuiApp;
    if (!application || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return std::nullopt;
    }
    const auto* native = application->nativeInterface<QNativeInterface::QX11Application>();
    if (!native || !native->connection()) {
        return std::nullopt;
    }
    Connection connection{native->connection()};
    connection.root = xcb_setup_roots_iterator(xcb_get_setup(connection.xcb)).data->root;
    return connection;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    static QMutex mutex;
    static QHash<QByteArray, xcb_atom_t> atoms;
    const QByteArray key(name);
    // The lock is held across the round trip, so two threads asking for the same new name send one
    // request between them when it succeeds.
    QMutexLocker lock(&mutex);
    if (const auto found = atoms.constFind(key); found != atoms.cend()) {
        return *found;
    }
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(key.size()), name);
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    // A failed request is not stored, so the next call for that name asks the server again.
    if (value != XCB_ATOM_NONE) {
        atoms.insert(key, value);
    }
    return value;
}

std::optional<QByteArray> property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                   xcb_atom_t type)
{
    // Properties read here are names, classes and single numbers: 64 KiB (in 32-bit units) is plenty.
    constexpr uint32_t longLength = 16 * 1024;
    const auto cookie = xcb_get_property(connection, 0, window, name, type, 0, longLength);
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
    // A property that exists with another type still reports that type but carries no data, so it
    // yields an empty array here rather than nullopt.
    if (!reply || reply->type == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const auto length = xcb_get_property_value_length(reply.get());
    return QByteArray(bytes, length);
}

std::optional<quint32> propertyValue(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                     xcb_atom_t type)
{
    const auto bytes = property(connection, window, name, type);
    // This also turns away the empty array of a type mismatch. xcb delivers 32-bit items as four
    // bytes each, so one item is enough.
    if (!bytes || bytes->size() < static_cast<qsizetype>(sizeof(quint32))) {
        return std::nullopt;
    }
    quint32 value = 0;
    std::memcpy(&value, bytes->constData(), sizeof value);
    return value;
}

} // namespace quorvel::x11
