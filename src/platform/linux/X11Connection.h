#pragma once

#include <QByteArray>
#include <QList>
#include <cstdlib>
#include <memory>
#include <optional>
#include <xcb/xcb.h>

namespace quorvel::x11 {

// Frees an xcb reply (they are malloc'ed).
struct FreeReply {
    void operator()(void* reply) const noexcept { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

// Qt's own connection to the X server and the root window of its default screen. Requests made on it are
// answered in order with Qt's, and its events reach native event filters.
struct Connection {
    xcb_connection_t* xcb = nullptr;
    xcb_window_t root = XCB_NONE;
};

// Qt's connection when the program runs on X11 (the "xcb" platform); nullopt elsewhere (Wayland, offscreen).
std::optional<Connection> qtConnection();

// The atom of `name`, interned once per process.
xcb_atom_t atom(xcb_connection_t* connection, const char* name);

// A window property's raw bytes, or nullopt when the window has no such property (or is gone).
std::optional<QByteArray> property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                   xcb_atom_t type);
// The first 32-bit value of a CARDINAL or WINDOW property.
std::optional<quint32> propertyValue(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                     xcb_atom_t type);

} // namespace quorvel::x11
