#pragma once

#include "platform/HotKey.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11Keyboard.h"

#include <QAbstractNativeEventFilter>
#include <QList>

namespace quorvel {

// A global key through a passive key grab on the root window. The grab is taken once for each lock-key
// state (none, CapsLock, NumLock, both), so the key works whatever lock is on; presses are picked out of
// Qt's event stream by a native event filter. Held-down repeats of the key are ignored.
class X11HotKey : public HotKey, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Needs a QGuiApplication; unavailable when it does not run on X11.
    X11HotKey();
    ~X11HotKey() override;

    bool isAvailable() const override { return m_connection.has_value(); }
    bool registerKey(QKeyCombination combination) override;
    std::optional<QKeyCombination> registeredKey() const override { return m_registered; }

private:
    struct Grab {
        QList<xcb_keycode_t> keycodes;
        uint16_t modifiers = 0;
        x11::ModifierMasks masks;
    };

    std::optional<Grab> grab(QKeyCombination combination);
    void ungrab(const Grab& grab);
    static QList<uint16_t> lockVariants(const Grab& grab);
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    std::optional<x11::Connection> m_connection;
    std::optional<QKeyCombination> m_registered;
    std::optional<Grab> m_grab;
    xcb_timestamp_t m_lastRelease = 0;
};

} // namespace quorvel
