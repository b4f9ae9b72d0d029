#pragma once

#include "platform/linux/X11Connection.h"

#include <QAbstractNativeEventFilter>
#include <QtGlobal>
#include <optional>

namespace quorvel {

// Waits, as the X server tells it, for the answer to a request for the keyboard: the next change of the
// keyboard's window that concerns one of the program's windows (a FocusIn or FocusOut that is not about the
// pointer). Qt reports a loss of the keyboard only some time after the X server does, in case the keyboard
// comes straight back, so its report can arrive after the program asked for the keyboard again; whether the
// answer to that request has come tells the two apart. Usually the answer is the keyboard reaching a window
// of the program. A window manager may refuse the request, though, while another window of the program
// holds the keyboard: then nothing comes until the keyboard leaves that window, and that loss is a real one
// that must not be waited out. Only a change that the X server made after it had the request counts: one
// still on its way from before does not.
class X11KeyboardArrivals : private QAbstractNativeEventFilter {
public:
    X11KeyboardArrivals();
    ~X11KeyboardArrivals() override;
    X11KeyboardArrivals(const X11KeyboardArrivals&) = delete;
    X11KeyboardArrivals& operator=(const X11KeyboardArrivals&) = delete;

    // Waits from now on; call it before the requests that ask for the keyboard. Off X11 nothing is awaited.
    void awaitFromNow();
    void stopAwaiting() { m_awaiting = false; }
    bool awaiting() const { return m_awaiting; }

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    std::optional<x11::Connection> m_connection;
    bool m_awaiting = false;
    quint32 m_fromSequence = 0;
};

} // namespace quorvel
