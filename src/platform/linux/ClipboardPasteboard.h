#pragma once

#include "platform/Pasteboard.h"

#include <chrono>

class QClipboard;

namespace quorvel {

// The desktop clipboard through Qt's QClipboard (on X11 the CLIPBOARD selection). The change count follows
// Qt's change signal, which X11 sends for every new owner of the selection, ours included.
class ClipboardPasteboard : public Pasteboard {
    Q_OBJECT
public:
    // Needs a QGuiApplication.
    ClipboardPasteboard();

    quint64 changeCount() const override { return m_changeCount; }
    QStringList types() const override;
    QByteArray data(const QString& mimeType) const override;
    // Where Qt's text holds U+FFFD, the owner's own bytes, read on a connection of their own (so that a
    // text holding that character is told from bytes that were no text); longer ones are not read.
    QByteArray textBytes(const QString& mimeType) const override;
    static constexpr qint64 ownerTextLimit = qint64(64) * 1024 * 1024;
    bool ownedByThisProcess() const override;
    // How long the owner of the clipboard has to answer the question for the announced size.
    static constexpr std::chrono::milliseconds ownerAnswerLimit{5000};

    // Asks the owner for the type on a connection of its own, on a worker thread, and reads only the
    // announced length.
    Task<std::optional<qint64>> announcedSize(QString mimeType) const override;
    quint64 write(const PasteboardItem& item) override;
    quint64 clear() override;

private:
    void countChange();

    QClipboard* m_clipboard;
    quint64 m_changeCount = 0;
};

} // namespace quorvel
