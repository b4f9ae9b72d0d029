#include "platform/linux/ClipboardPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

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
