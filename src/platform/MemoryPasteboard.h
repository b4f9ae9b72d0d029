#pragma once

#include "platform/Pasteboard.h"

#include <QHash>

namespace quorvel {

// An in-memory clipboard for tests. copyFromOtherClient() stands for another program's copy; the program's
// own writes go through write() and count as this process's.
class MemoryPasteboard : public Pasteboard {
    Q_OBJECT
public:
    quint64 changeCount() const override { return m_changeCount; }
    QStringList types() const override;
    QByteArray data(const QString& mimeType) const override;
    bool ownedByThisProcess() const override { return m_ownWrite; }
    quint64 write(const PasteboardItem& item) override;
    quint64 clear() override;

    // Another client's copy: these types and bytes, in this order.
    void copyFromOtherClient(const QList<std::pair<QString, QByteArray>>& entries);
    void copyTextFromOtherClient(const QString& text);
    // Another client's copy of `bytes` bytes of text that it announces but never hands over.
    void copyUnreadableTextFromOtherClient(qint64 bytes);
    Task<std::optional<qint64>> announcedSize(QString mimeType) const override;

private:
    void replace(const QList<std::pair<QString, QByteArray>>& entries, bool ownWrite);

    quint64 m_changeCount = 0;
    QList<std::pair<QString, QByteArray>> m_entries;
    bool m_ownWrite = false;
    std::optional<qint64> m_announcedTextSize;
};

} // namespace quorvel
