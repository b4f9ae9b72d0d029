#pragma once

#include <QIcon>

namespace quorvel {

// The program's own icons (SVG, built into the program).
struct AppIcons {
    static QIcon application();
    static QIcon paperclip();
    static QIcon shield();
};

} // namespace quorvel
