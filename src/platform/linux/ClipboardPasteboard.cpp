#include "platform/linux/ClipboardPasteboard.h"

#include "platform/linux/X11Connection.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

namespace quorvel {

ClipboardPasteboard::ClipboardPasteboard() : m_clipboard(QGuiApplication::clipboard())
{
    connect(m_clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) {
            countChange();
        }
    });
}

QStringList ClipboardPasteboard::types() const
{
    const auto* mime = m_clipboard->mimeData(QClipboard::Clipboard);
    return mime ? mime->formats() : QStringList();
}

QByteArray ClipboardPasteboard::data(const QString& mimeType) const
{
    const auto* mime = m_clipboard->mimeData(QClipboard::Clipboard);
    return mime ? mime->data(mimeType) : QByteArray();
}

namespace {

// A private connection to the display for one question to the clipboard's owner, closed afterwards.
struct OwnConnection {
    xcb_connection_t* xcb = xcb_connect(nullptr, nullptr);
    ~OwnConnection() { xcb_disconnect(xcb); }
    bool usable() const { return xcb && !xcb_connection_has_error(xcb); }
};

// Waits a short while for the owner's answer to a conversion request.
std::optional<xcb_selection_notify_event_t> awaitSelectionNotify(xcb_connection_t* xcb)
{
    const QDeadlineTimer deadline(500);
    while (!deadline.hasExpired()) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(xcb)) {
            const bool notify = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
            std::optional<xcb_selection_notify_event_t> answer;
            if (notify) {
                answer = *reinterpret_cast<xcb_selection_notify_event_t*>(event);
            }
            std::free(event);
            if (answer) {
                return answer;
            }
        }
        QThread::msleep(2);
    }
    return std::nullopt;
}

} // namespace

std::optional<qint64> ClipboardPasteboard::announcedSize(const QString& mimeType) const
{
    if (!x11::qtConnection()) {
        return std::nullopt;
    }
    const OwnConnection connection;
    if (!connection.usable()) {
        return std::nullopt;
    }
    xcb_connection_t* xcb = connection.xcb;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data;
    const xcb_window_t window = xcb_generate_id(xcb);
    xcb_create_window(xcb, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // Text is asked for as UTF8_STRING, the X11 text target; other types by their own names.
    const bool text = mimeType.startsWith(QLatin1String("text/plain"));
    const QByteArray target = text ? QByteArrayLiteral("UTF8_STRING") : mimeType.toLatin1();
    const xcb_atom_t property = x11::atom(xcb, "QUORVEL_ANNOUNCED_SIZE");
    xcb_convert_selection(xcb, window, x11::atom(xcb, "CLIPBOARD"), x11::atom(xcb, target.constData()),
                          property, XCB_CURRENT_TIME);
    xcb_flush(xcb);
    const std::optional<xcb_selection_notify_event_t> answer = awaitSelectionNotify(xcb);
    if (!answer || answer->property == XCB_NONE) {
        return std::nullopt;
    }
    // Only the length and, for an incremental transfer, its announced size: the bytes stay with the owner.
    const x11::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        xcb, xcb_get_property(xcb, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr));
    if (!reply) {
        return std::nullopt;
    }
    if (reply->type == x11::atom(xcb, "INCR") && reply->format == 32 &&
        xcb_get_property_value_length(reply.get()) >= 4) {
        return qint64(*static_cast<const quint32*>(xcb_get_property_value(reply.get())));
    }
    return qint64(xcb_get_property_value_length(reply.get())) + qint64(reply->bytes_after);
}

bool ClipboardPasteboard::ownedByThisProcess() const
{
    return m_clipboard->ownsClipboard();
}

quint64 ClipboardPasteboard::write(const PasteboardItem& item)
{
    auto mime = std::make_unique<QMimeData>();
    for (const auto& [type, bytes] : pasteboardEntries(item)) {
        if (type == pasteboard_type::plainText) {
            // Qt offers text under the X11 text targets (UTF8_STRING, STRING, ...) as well.
            mime->setText(QString::fromUtf8(bytes));
        } else {
            mime->setData(type, bytes);
        }
    }
    const auto before = m_changeCount;
    m_clipboard->setMimeData(mime.release(), QClipboard::Clipboard);
    // Qt reports our own write at once on X11; should a platform not, it still counts as one change.
    if (m_changeCount == before) {
        countChange();
    }
    return m_changeCount;
}

quint64 ClipboardPasteboard::clear()
{
    const auto before = m_changeCount;
    m_clipboard->clear(QClipboard::Clipboard);
    if (m_changeCount == before) {
        countChange();
    }
    return m_changeCount;
}

void ClipboardPasteboard::countChange()
{
    ++m_changeCount;
    emit changed();
}

} // namespace quorvel
