/*
 * Holds one clipboard content as an ordered list of types and bytes, which types() and data()
 * read. Own writes, clears and other clients' copies all end in replace(), which swaps the whole
 * content, records whose it is, raises the change count and emits changed().
 */
#include "platform/MemoryPasteboard.h"

namespace quorvel {

QStringList MemoryPasteboard::types() const
{
    QStringList offered;
    for (const auto& [type, bytes] : m_entries) {
        offered.append(type);
    }
    return offered;
}

QByteArray MemoryPasteboard::data(const QString& mimeType) const
{
    for (const auto& [type, bytes] : m_entries) {
        if (type == mimeType) {
            return bytes;
        }
    }
    // An absent type thus looks the same as one offered with empty bytes.
    return {};
}

quint64 MemoryPasteboard::write(const PasteboardItem& item)
{
    replace(pasteboardEntries(item), true);
    return m_changeCount;
}

quint64 MemoryPasteboard::clear()
{
    // Clearing counts as an own write and raises the count even when nothing was held.
    replace({}, true);
    return m_changeCount;
}

void MemoryPasteboard::copyFromOtherClient(const QList<std::pair<QString, QByteArray>>& entries)
{
    replace(entries, false);
}

void MemoryPasteboard::copyTextFromOtherClient(const QString& text)
{
    replace({{pasteboard_type::plainText, text.toUtf8()}}, false);
}

void MemoryPasteboard::copyUnreadableTextFromOtherClient(qint64 bytes)
{
    replace({{pasteboard_type::plainText, QByteArray()}}, false);
    // Set after replace(), which resets the size.
    m_announcedTextSize = bytes;
}

Task<std::optional<qint64>> MemoryPasteboard::announcedSize(QString mimeType) const
{
    co_return mimeType == pasteboard_type::plainText ? m_announcedTextSize : std::nullopt;
}

void MemoryPasteboard::replace(const QList<std::pair<QString, QByteArray>>& entries, bool ownWrite)
{
    m_announcedTextSize.reset();
    m_entries = entries;
    m_ownWrite = ownWrite;
    ++m_changeCount;
    emit changed();
}

} // namespace quorvel
