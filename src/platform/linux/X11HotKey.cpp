/*
 * Holds one global key as a set of passive grabs on the X root window and reports its presses.
 * registerKey translates the Qt combination into keycodes and server modifier bits and takes the
 * grabs; nativeEventFilter then compares incoming key events with that same stored grab. The grab
 * keeps the modifier masks it was made with, so matching and releasing agree with what was taken
 * even if the keyboard map changes later.
 */
#include "platform/linux/X11HotKey.h"

#include "platform/linux/KeySymbols.h"
#include "platform/linux/X11Keyboard.h"

#include <QCoreApplication>

namespace quorvel {

namespace {

// With the default masks, Ctrl+Alt gives 4 | 8 = 12. Other Qt modifiers, such as the keypad flag,
// add no bit.
uint16_t serverModifiers(Qt::KeyboardModifiers modifiers, const x11::ModifierMasks& masks)
{
    uint16_t bits = 0;
    if (modifiers & Qt::ShiftModifier) {
        bits |= masks.shift;
    }
    if (modifiers & Qt::ControlModifier) {
        bits |= masks.control;
    }
    if (modifiers & Qt::AltModifier) {
        bits |= masks.alt;
    }
    if (modifiers & Qt::MetaModifier) {
        bits |= masks.super;
    }
    return bits;
}

} // namespace

X11HotKey::X11HotKey() : m_connection(x11::qtConnection())
{
    if (m_connection) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
}

X11HotKey::~X11HotKey()
{
    if (m_connection) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        if (m_grab) {
            ungrab(*m_grab);
        }
    }
}

bool X11HotKey::registerKey(QKeyCombination combination)
{
    if (!m_connection) {
        return false;
    }
    if (m_registered == combination) {
        return true;
    }
    auto taken = grab(combination);
    if (!taken) {
        return false;
    }
    // The old grab goes only once the new one is held, so a refused combination leaves the earlier
    // key registered and working.
    if (m_grab) {
        ungrab(*m_grab);
    }
    m_grab = std::move(taken);
    m_registered = combination;
    return true;
}

QList<uint16_t> X11HotKey::lockVariants(const Grab& grab)
{
    const auto& masks = grab.masks;
    // For Ctrl+Alt (12) with CapsLock as 2 and NumLock as 16, these are 12, 14, 28 and 30.
    return {grab.modifiers, static_cast<uint16_t>(grab.modifiers | masks.capsLock),
            static_cast<uint16_t>(grab.modifiers | masks.numLock),
            static_cast<uint16_t>(grab.modifiers | masks.capsLock | masks.numLock)};
}

std::optional<X11HotKey::Grab> X11HotKey::grab(QKeyCombination combination)
{
    const auto keysym = x11::keysymForKey(combination.key());
    if (!keysym) {
        return std::nullopt;
    }
    auto* xcb = m_connection->xcb;
    const auto masks = x11::modifierMasks(xcb);
    Grab taken{x11::keycodesFor(xcb, *keysym), serverModifiers(combination.keyboardModifiers(), masks),
               masks};
    if (taken.keycodes.isEmpty()) {
        return std::nullopt;
    }
    // Checked requests: a key another client holds answers BadAccess, which must fail the whole grab.
    QList<xcb_void_cookie_t> cookies;
    // All requests go out before the first answer is awaited, which avoids a round trip per grab:
    // two keycodes make eight requests.
    for (const auto keycode : taken.keycodes) {
        for (const auto modifiers : lockVariants(taken)) {
            cookies.append(xcb_grab_key_checked(xcb, 1, m_connection->root, modifiers, keycode,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }
    bool refused = false;
    // The loop goes on after a refusal because each checked request's error has to be collected,
    // and freed, through its own cookie.
    for (const auto& cookie : cookies) {
        if (x11::Reply<xcb_generic_error_t> error{xcb_request_check(xcb, cookie)}) {
            refused = true;
        }
    }
    if (refused) {
        // Releases only what this client took; the other client's grab stays as it was.
        ungrab(taken);
        return std::nullopt;
    }
    return taken;
}

void X11HotKey::ungrab(const Grab& grab)
{
    for (const auto keycode : grab.keycodes) {
        for (const auto modifiers : lockVariants(grab)) {
            xcb_ungrab_key(m_connection->xcb, keycode, m_connection->root, modifiers);
        }
    }
    // Ungrab requests only sit in xcb's output buffer until it is flushed.
    xcb_flush(m_connection->xcb);
}

bool X11HotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!m_grab || eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client through SendEvent.
    const auto type = event->response_type & ~0x80;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) {
        return false;
    }
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    // The lock keys are masked out before comparing: with NumLock on, Ctrl+Alt arrives as 28, and
    // 28 & 77 leaves 12.
    if (key->event != m_connection->root || !m_grab->keycodes.contains(key->detail) ||
        (key->state & m_grab->masks.held()) != m_grab->modifiers) {
        return false;
    }
    if (type == XCB_KEY_RELEASE) {
        // A release at 1500 makes a press stamped 1500 a repeat, while a press at 1700 counts.
        m_lastRelease = key->time;
        return true;
    }
    // Auto-repeat sends a release and a press with the same time stamp; only a real press counts.
    if (key->time != m_lastRelease) {
        // Queued, so that receivers run after the filter has returned and not inside Qt's event
        // dispatch.
        QMetaObject::invokeMethod(this, &HotKey::pressed, Qt::QueuedConnection);
    }
    return true;
}

} // namespace quorvel
