/*
 * Keeps a text in one of two union members and switches between them by hand. The language neither
 * constructs nor destroys these members by itself, so copying, moving and destroying use placement
 * new and explicit destructor calls, and `m_compact` must change together with the member.
 * `assign` chooses the form of an incoming QString, and equality relies on equal texts getting the
 * same form.
 */
#include "records/ClipText.h"

#include <QStringAlgorithms>
#include <algorithm>
#include <new>
#include <utility>

namespace quorvel {

namespace {

// The bytes of a block the allocator hands out for `asked` bytes: its 8-byte size word, rounded up to 16.
qsizetype heapBlockOf(qsizetype asked)
{
    // For 40 bytes asked, (40 + 23) / 16 is 3 in whole numbers, which gives 48. Small requests are
    // raised to 32.
    return std::max<qsizetype>(32, (asked + 8 + 15) / 16 * 16);
}

} // namespace

ClipText::ClipText(const QString& text) : m_latin1()
{
    assign(QString(text));
}

ClipText::ClipText(QString&& text) : m_latin1()
{
    assign(std::move(text));
}

ClipText ClipText::fromLatin1(QByteArrayView latin1)
{
    // Long bytes must take the wide form here too; a compact copy would compare unequal to the
    // same text built from a QString.
    if (latin1.size() > compactLimit) {
        return ClipText(QString::fromLatin1(latin1));
    }
    ClipText text;
    text.m_latin1 = latin1.toByteArray();
    return text;
}

ClipText::ClipText(const ClipText& other) : m_compact(other.m_compact)
{
    if (m_compact) {
        new (&m_latin1) QByteArray(other.m_latin1);
    } else {
        new (&m_wide) QString(other.m_wide);
    }
}

ClipText::ClipText(ClipText&& other) noexcept : m_compact(other.m_compact)
{
    if (m_compact) {
        new (&m_latin1) QByteArray(std::move(other.m_latin1));
    } else {
        new (&m_wide) QString(std::move(other.m_wide));
    }
}

ClipText& ClipText::operator=(const ClipText& other)
{
    if (this != &other) {
        // The copy is made first, so a failed allocation leaves this text untouched; the move
        // after it cannot throw.
        ClipText copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ClipText& ClipText::operator=(ClipText&& other) noexcept
{
    if (this != &other) {
        // No member is alive between this call and the placement new, so nothing in between may
        // throw.
        destroy();
        m_compact = other.m_compact;
        if (m_compact) {
            new (&m_latin1) QByteArray(std::move(other.m_latin1));
        } else {
            new (&m_wide) QString(std::move(other.m_wide));
        }
    }
    return *this;
}

ClipText::~ClipText()
{
    destroy();
}

void ClipText::destroy() noexcept
{
    if (m_compact) {
        m_latin1.~QByteArray();
    } else {
        m_wide.~QString();
    }
}

void ClipText::assign(QString&& text)
{
    // Starts compact and empty (as every constructor leaves it).
    if (text.isNull()) {
        // Leaves the byte array null, which `toString` turns back into a null QString; an empty
        // but non-null text stays non-null.
        return;
    }
    if (text.size() <= compactLimit && QtPrivate::isLatin1(QStringView(text))) {
        m_latin1 = text.toLatin1();
        return;
    }
    // The bytes must end their life before the QString is built in the same storage, and the flag
    // follows once it exists.
    m_latin1.~QByteArray();
    new (&m_wide) QString(std::move(text));
    m_compact = false;
}

QString ClipText::toString() const
{
    if (!m_compact) {
        return m_wide;
    }
    return m_latin1.isNull() ? QString() : QString::fromLatin1(m_latin1);
}

bool ClipText::startsWith(QLatin1StringView prefix) const
{
    return m_compact ? QLatin1StringView(m_latin1).startsWith(prefix) : m_wide.startsWith(prefix);
}

QString ClipText::left(qsizetype n) const
{
    // The range test mirrors QString::left, where a negative or too large `n` means the whole
    // text; `first` requires `n` within the size.
    return m_compact ? QString::fromLatin1(n < 0 || n >= m_latin1.size() ? QByteArrayView(m_latin1)
                                                                         : QByteArrayView(m_latin1).first(n))
                     : m_wide.left(n);
}

qsizetype ClipText::utf8Size() const
{
    if (!m_compact) {
        return m_wide.toUtf8().size();
    }
    // A Latin-1 character beyond ASCII takes two bytes in UTF-8.
    return m_latin1.size() +
           std::count_if(m_latin1.cbegin(), m_latin1.cend(), [](char c) { return (uchar(c) & 0x80) != 0; });
}

bool ClipText::sharesBufferWith(const ClipText& other) const noexcept
{
    // Equal forms are checked first because only the live member may be read below.
    if (m_compact != other.m_compact || size() != other.size()) {
        return false;
    }
    return isEmpty() || (m_compact ? m_latin1.constData() == other.m_latin1.constData()
                                   : m_wide.constData() == other.m_wide.constData());
}

qsizetype ClipText::heapBytes() const noexcept
{
    // A buffer holds its header, the characters and a terminator.
    if (m_compact) {
        // With a 16-byte header, a capacity of 20 asks for 16 + 20 + 1 = 37 bytes and takes a
        // block of 48. The wide form below asks for 16 + 42 = 58 and takes 80.
        return m_latin1.capacity() == 0
                   ? 0
                   : heapBlockOf(qsizetype(sizeof(QArrayData)) + m_latin1.capacity() + 1);
    }
    return m_wide.capacity() == 0 ? 0
                                  : heapBlockOf(qsizetype(sizeof(QArrayData)) + 2 * (m_wide.capacity() + 1));
}

bool operator==(const ClipText& a, const ClipText& b) noexcept
{
    // Every text has one form (compact whenever it can be), so texts of different forms differ.
    if (a.m_compact != b.m_compact) {
        return false;
    }
    return a.m_compact ? a.m_latin1 == b.m_latin1 : a.m_wide == b.m_wide;
}

bool operator==(const ClipText& a, QStringView b) noexcept
{
    return a.m_compact ? QLatin1StringView(a.m_latin1) == b : QStringView(a.m_wide) == b;
}

bool operator==(const ClipText& a, QLatin1StringView b) noexcept
{
    return a.m_compact ? QLatin1StringView(a.m_latin1) == b : a.m_wide == b;
}

} // namespace quorvel
