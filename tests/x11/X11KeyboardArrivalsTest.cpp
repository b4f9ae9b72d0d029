#include "platform/linux/X11KeyboardArrivals.h"
#include "x11/X11TestSupport.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QRasterWindow>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// A window of the test's, which can ask for the keyboard.
class OwnWindow : public QRasterWindow, private QAbstractNativeEventFilter {
public:
    explicit OwnWindow(const QString& title)
    {
        setTitle(title);
        resize(240, 120);
        show();
        spinUntil([this] { return isExposed(); }); // mapped by the window manager, which may focus it then
    }

    // Whether the X server's input focus is on the window and Qt has been told so.
    bool hasTheKeyboard() const
    {
        xcb_connection_t* xcb = x11::qtConnection()->xcb;
        const x11::Reply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr));
        return QGuiApplication::focusWindow() == this && focus && focus->focus == winId();
    }

    void takeTheKeyboard()
    {
        requestActivate();
        spinUntil([this] { return hasTheKeyboard(); });
        awaitEventsSentSoFar();
    }

    // Qt can count a window as focused from an earlier change while later ones are still on their way: waits
    // until every event the X server sent so far has passed the native event filters, which a message the
    // window sends itself now follows.
    void awaitEventsSentSoFar()
    {
        xcb_connection_t* xcb = x11::qtConnection()->xcb;
        xcb_client_message_event_t marker{};
        marker.response_type = XCB_CLIENT_MESSAGE;
        marker.format = 32;
        marker.window = winId();
        marker.type = XCB_ATOM_NOTICE;
        marker.data.data32[0] = ++m_markers;
        QCoreApplication::instance()->installNativeEventFilter(this);
        xcb_send_event(xcb, false, winId(), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&marker));
        xcb_flush(xcb);
        spinUntil([this] { return m_markersSeen == m_markers; });
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }

private:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if (type != "xcb_generic_event_t" || (event->response_type & ~0x80) != XCB_CLIENT_MESSAGE) {
            return false;
        }
        const auto* sent = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (sent->window != winId() || sent->type != XCB_ATOM_NOTICE) {
            return false;
        }
        m_markersSeen = sent->data.data32[0];
        return true;
    }

    quint32 m_markers = 0;
    quint32 m_markersSeen = 0;
};

// The window manager may refuse the request (another window of the program holds the keyboard): nothing
// answers it then, and the keyboard later leaving the program is a real loss, which ends the wait.
TEST(X11KeyboardArrivalsTest, ARequestThatCameToNothingEndsWithTheNextChangeOfTheKeyboard)
{
    OwnWindow holder(QStringLiteral("Holder"));
    holder.takeTheKeyboard();
    X11KeyboardArrivals arrivals;
    arrivals.awaitFromNow(); // and the request itself is refused: nothing follows
    holder.awaitEventsSentSoFar();
    EXPECT_TRUE(arrivals.awaiting());

    const PasteTarget other;
    spinUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; });
    EXPECT_FALSE(arrivals.awaiting()) << "the keyboard left the program after the request";
}

// A change of the keyboard that the X server made before the request (its FocusOut and FocusIn still on
// their way) is no answer to it; the keyboard reaching a window after the request is.
TEST(X11KeyboardArrivalsTest, OnlyAChangeAfterTheRequestAnswersIt)
{
    OwnWindow first(QStringLiteral("First"));
    OwnWindow second(QStringLiteral("Second"));
    first.takeTheKeyboard();
    X11KeyboardArrivals arrivals;
    xcb_connection_t* xcb = x11::qtConnection()->xcb;
    xcb_set_input_focus(xcb, XCB_INPUT_FOCUS_PARENT, second.winId(), XCB_CURRENT_TIME);
    arrivals.awaitFromNow();
    spinUntil([&] { return second.hasTheKeyboard(); });
    second.awaitEventsSentSoFar();
    EXPECT_TRUE(arrivals.awaiting());

    first.takeTheKeyboard();
    EXPECT_FALSE(arrivals.awaiting());
}

} // namespace
} // namespace quorvel
