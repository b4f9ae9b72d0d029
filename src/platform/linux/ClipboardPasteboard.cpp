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

// Waits until `xcb` delivers an event of `type` that `wanted` accepts, until `deadline`, or until the asker
// gives up.
template <typename Event, typename Wanted>
std::optional<Event> awaitEvent(xcb_connection_t* xcb, uint8_t type, const Wanted& wanted,
                                const QDeadlineTimer& deadline, const CancellationToken& token)
{
    // Woken at least this often to see whether the asker gave up.
    constexpr qint64 cancellationCheckMs = 50;
    pollfd connection{xcb_get_file_descriptor(xcb), POLLIN, 0};
    while (!deadline.hasExpired() && !token.isCancelled() && !xcb_connection_has_error(xcb)) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(xcb)) {
            std::optional<Event> answer;
            if ((event->response_type & 0x7f) == type) {
                answer = *reinterpret_cast<Event*>(event);
            }
            std::free(event);
            if (answer && wanted(*answer)) {
                return answer;
            }
        }
        ::poll(&connection, 1, int(std::min(deadline.remainingTime(), cancellationCheckMs)));
    }
    return std::nullopt;
}

// One question to the clipboard's owner for the conversion to `target`, on a connection of its own: the
// answer lands in a property of a window of ours. Blocks while it waits for the owner, until `deadline` or
// until `token` is cancelled.
class OwnerQuestion {
public:
    OwnerQuestion(const QByteArray& target, QDeadlineTimer deadline, CancellationToken token)
        : m_deadline(deadline), m_token(std::move(token))
    {
        if (!m_connection.usable()) {
            return;
        }
        xcb_connection_t* xcb = m_connection.xcb;
        const auto [clipboard, targetAtom, property, incr] =
            internAtoms<4>(xcb, {QByteArrayLiteral("CLIPBOARD"), target,
                                 QByteArrayLiteral("QUORVEL_CLIPBOARD_ANSWER"), QByteArrayLiteral("INCR")});
        if (clipboard == XCB_ATOM_NONE || targetAtom == XCB_ATOM_NONE || property == XCB_ATOM_NONE) {
            return;
        }
        m_property = property;
        m_incr = incr;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data;
        m_window = xcb_generate_id(xcb);
        // Property changes are watched for the pieces of an incremental transfer.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(xcb, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_convert_selection(xcb, m_window, clipboard, targetAtom, property, XCB_CURRENT_TIME);
        xcb_flush(xcb);
        const auto answer = awaitEvent<xcb_selection_notify_event_t>(
            xcb, XCB_SELECTION_NOTIFY, [](const auto&) { return true; }, m_deadline, m_token);
        m_answered = answer && answer->property != XCB_NONE;
    }

    // The answer's first property value as it stands, read up to `words` 32-bit units; nothing when the owner
    // refused or did not answer.
    x11::Reply<xcb_get_property_reply_t> answer(uint32_t words, bool remove = false) const
    {
        if (!m_answered) {
            return nullptr;
        }
        return x11::Reply<xcb_get_property_reply_t>(
            xcb_get_property_reply(m_connection.xcb,
                                   xcb_get_property(m_connection.xcb, remove, m_window, m_property,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, words),
                                   nullptr));
    }
    bool incremental(const xcb_get_property_reply_t& reply) const { return reply.type == m_incr; }

    // The whole answer, gathered from the pieces of an incremental transfer where the owner sends one;
    // nothing when it is longer than `limit` bytes or does not arrive in time.
    std::optional<QByteArray> readAll(qint64 limit)
    {
        const uint32_t words = uint32_t(std::min<qint64>(limit / 4 + 1, UINT32_MAX));
        const x11::Reply<xcb_get_property_reply_t> first = answer(words, true);
        if (!first) {
            return std::nullopt;
        }
        if (!incremental(*first)) {
            return first->bytes_after == 0 ? std::optional(bytesOf(*first)) : std::nullopt;
        }
        // Deleting the announcement (done by the read above) asks for the first piece; deleting each piece
        // asks for the next, and an empty piece ends the transfer.
        QByteArray bytes;
        const xcb_atom_t property = m_property;
        const auto newPiece = [property](const xcb_property_notify_event_t& event) {
            return event.atom == property && event.state == XCB_PROPERTY_NEW_VALUE;
        };
        while (awaitEvent<xcb_property_notify_event_t>(m_connection.xcb, XCB_PROPERTY_NOTIFY, newPiece,
                                                       m_deadline, m_token)) {
            const x11::Reply<xcb_get_property_reply_t> piece = answer(words, true);
            if (!piece || piece->bytes_after != 0) {
                return std::nullopt;
            }
            if (xcb_get_property_value_length(piece.get()) == 0) {
                return bytes;
            }
            bytes += bytesOf(*piece);
            if (bytes.size() > limit) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

private:
    static QByteArray bytesOf(const xcb_get_property_reply_t& reply)
    {
        return QByteArray(static_cast<const char*>(xcb_get_property_value(&reply)),
                          xcb_get_property_value_length(&reply));
    }

    OwnConnection m_connection;
    QDeadlineTimer m_deadline;
    CancellationToken m_token;
    xcb_window_t m_window = XCB_NONE;
    xcb_atom_t m_property = XCB_ATOM_NONE;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    bool m_answered = false;
};

// Asks the owner of the clipboard for `target` and reads only the length of the answer or, for an
// incremental transfer, the size it announces: the bytes stay with the owner. Blocks until the owner answers,
// `limit` passes or `token` is cancelled, so it runs on a worker thread.
std::optional<qint64> askOwnerForSize(const QByteArray& target, std::chrono::milliseconds limit,
                                      const CancellationToken& token)
{
    const OwnerQuestion question(target, QDeadlineTimer(limit), token);
    const x11::Reply<xcb_get_property_reply_t> reply = question.answer(1);
    if (!reply) {
        return std::nullopt;
    }
    if (question.incremental(*reply)) {
        // An incremental transfer announces its size, though some owners leave it out.
        if (reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4) {
            return qint64(*static_cast<const quint32*>(xcb_get_property_value(reply.get())));
        }
        return std::nullopt;
    }
    return qint64(xcb_get_property_value_length(reply.get())) + qint64(reply->bytes_after);
}

// Whether `bytes` hold the character that stands in for bytes that were no UTF-8 (U+FFFD).
bool holdsReplacementCharacter(const QByteArray& bytes)
{
    return bytes.contains(QByteArrayLiteral("\xEF\xBF\xBD"));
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

QByteArray ClipboardPasteboard::textBytes(const QString& mimeType) const
{
    QByteArray bytes = data(mimeType);
    // Qt hands over the X11 text target decoded and encoded again, with every byte that was no UTF-8
    // replaced by U+FFFD. Only where such a character shows are the owner's own bytes asked for, to tell a
    // text that holds the character from bytes that were never text.
    if (mimeType != pasteboard_type::plainText || !holdsReplacementCharacter(bytes) || !x11::qtConnection()) {
        return bytes;
    }
    OwnerQuestion question(QByteArrayLiteral("UTF8_STRING"), QDeadlineTimer(ownerAnswerLimit), {});
    return question.readAll(ownerTextLimit).value_or(bytes);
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
