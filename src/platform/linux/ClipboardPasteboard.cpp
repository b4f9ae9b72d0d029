#include "platform/linux/ClipboardPasteboard.h"

#include "platform/linux/X11Connection.h"

#include "runtime/Detached.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <array>
#include <poll.h>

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

// The atoms of `names`, interned on `xcb` in one round trip (in order; XCB_ATOM_NONE where one failed).
template <std::size_t N>
std::array<xcb_atom_t, N> internAtoms(xcb_connection_t* xcb, const std::array<QByteArray, N>& names)
{
    std::array<xcb_intern_atom_cookie_t, N> cookies{};
    for (std::size_t i = 0; i < N; ++i) {
        cookies[i] = xcb_intern_atom(xcb, 0, uint16_t(names[i].size()), names[i].constData());
    }
    std::array<xcb_atom_t, N> atoms{};
    for (std::size_t i = 0; i < N; ++i) {
        const x11::Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(xcb, cookies[i], nullptr));
        atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    return atoms;
}

// Waits for the owner's answer to a conversion request until `deadline`, or until the asker gives up.
std::optional<xcb_selection_notify_event_t>
awaitSelectionNotify(xcb_connection_t* xcb, const QDeadlineTimer& deadline, const CancellationToken& token)
{
    // Woken at least this often to see whether the asker gave up.
    constexpr qint64 cancellationCheckMs = 50;
    pollfd connection{xcb_get_file_descriptor(xcb), POLLIN, 0};
    while (!deadline.hasExpired() && !token.isCancelled() && !xcb_connection_has_error(xcb)) {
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
        ::poll(&connection, 1, int(std::min(deadline.remainingTime(), cancellationCheckMs)));
    }
    return std::nullopt;
}

// Asks the owner of the clipboard for `target` on a connection of its own and reads only the length of the
// answer or, for an incremental transfer, the size it announces: the bytes stay with the owner. Blocks until
// the owner answers, `limit` passes or `token` is cancelled, so it runs on a worker thread.
std::optional<qint64> askOwnerForSize(const QByteArray& target, std::chrono::milliseconds limit,
                                      const CancellationToken& token)
{
    const QDeadlineTimer deadline(limit);
    const OwnConnection connection;
    if (!connection.usable()) {
        return std::nullopt;
    }
    xcb_connection_t* xcb = connection.xcb;
    const auto [clipboard, targetAtom, property, incr] =
        internAtoms<4>(xcb, {QByteArrayLiteral("CLIPBOARD"), target,
                             QByteArrayLiteral("QUORVEL_ANNOUNCED_SIZE"), QByteArrayLiteral("INCR")});
    if (clipboard == XCB_ATOM_NONE || targetAtom == XCB_ATOM_NONE || property == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data;
    const xcb_window_t window = xcb_generate_id(xcb);
    xcb_create_window(xcb, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_convert_selection(xcb, window, clipboard, targetAtom, property, XCB_CURRENT_TIME);
    xcb_flush(xcb);
    const std::optional<xcb_selection_notify_event_t> answer = awaitSelectionNotify(xcb, deadline, token);
    if (!answer || answer->property == XCB_NONE) {
        return std::nullopt;
    }
    const x11::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        xcb, xcb_get_property(xcb, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr));
    if (!reply) {
        return std::nullopt;
    }
    if (reply->type == incr) {
        // An incremental transfer announces its size, though some owners leave it out.
        if (reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4) {
            return qint64(*static_cast<const quint32*>(xcb_get_property_value(reply.get())));
        }
        return std::nullopt;
    }
    return qint64(xcb_get_property_value_length(reply.get())) + qint64(reply->bytes_after);
}

} // namespace

Task<std::optional<qint64>> ClipboardPasteboard::announcedSize(QString mimeType) const
{
    if (!x11::qtConnection()) {
        co_return std::nullopt;
    }
    // Text is asked for as UTF8_STRING, the X11 text target; other types by their own names.
    const QByteArray target = mimeType.startsWith(QLatin1String("text/plain"))
                                  ? QByteArrayLiteral("UTF8_STRING")
                                  : mimeType.toLatin1();
    co_return co_await detached(Priority::Utility, [target](const CancellationToken& token) {
        return askOwnerForSize(target, ownerAnswerLimit, token);
    });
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
