#pragma once

#include <QtCore/qnamespace.h>
#include <optional>
#include <xcb/xcb.h>

namespace quorvel::x11 {

// The X keysym of a key as Qt names it (a letter gives its lower-case keysym, which is what the key produces
// without Shift); nullopt for keys that cannot serve in a global shortcut here (modifiers, unknown keys).
std::optional<xcb_keysym_t> keysymForKey(Qt::Key key);

} // namespace quorvel::x11
