#pragma once

#include "platform/Paster.h"
#include "platform/linux/X11Connection.h"

namespace quorvel {

// Control+V through the XTest extension: the server treats the keys as typed, so they go to the focused
// window. X11 asks no permission for this.
class XTestPaster : public Paster {
public:
    // Needs a QGuiApplication; unavailable when it does not run on X11 or the server lacks XTest.
    XTestPaster();

    bool isAvailable() const override { return m_connection.has_value(); }
    bool modifiersHeld() const override;
    bool keysReach(quint64 window) const override;
    bool postPaste() override;

private:
    std::optional<x11::Connection> m_connection;
};

} // namespace quorvel
