#include "platform/linux/X11KeyboardArrivals.h"

#include <QCoreApplication>

namespace quorvel {

X11KeyboardArrivals::X11KeyboardArrivals() : m_connection(x11::qtConnection())
{
    if (m_connection) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
}

X11KeyboardArrivals::~X11KeyboardArrivals()
{
    if (m_connection) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

void X11KeyboardArrivals::awaitFromNow()
{
    if (!m_connection) {
        return;
    }
    // The X server numbers requests in order and stamps each event with the number of the last request it
    // had handled; an empty request marks where the wait starts.
    m_fromSequence = xcb_no_operation(m_connection->xcb).sequence;
    m_awaiting = true;
}

bool X11KeyboardArrivals::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!m_awaiting || eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & ~0x80;
    // FocusIn and FocusOut share one layout. A change that only follows the pointer is no change of the
    // keyboard's window, and Qt does not count it either.
    if ((type != XCB_FOCUS_IN && type != XCB_FOCUS_OUT) ||
        reinterpret_cast<const xcb_focus_in_event_t*>(event)->detail == XCB_NOTIFY_DETAIL_POINTER) {
        return false;
    }
    // Counted with wrap-around: sequence numbers run over 32 bits and start again at zero.
    if (qint32(event->full_sequence - m_fromSequence) >= 0) {
        m_awaiting = false;
    }
    return false; // Qt handles the event as usual
}

} // namespace quorvel
