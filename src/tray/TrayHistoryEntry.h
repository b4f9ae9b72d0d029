#pragma once

#include "filecards/FileCardContent.h"
#include "records/Clip.h"
#include "records/ClipList.h"

#include <QString>
#include <memory>
#include <variant>

namespace quorvel {

// One row of the panel: a history or readable Vault item, or a file card. Its row key ("clip:" or "file:"
// followed by the item's id) names the row in the list and the document in the search index; the panel's
// selection holds the bare item id. An item's row holds the library's own shared record, never a copy of it.
class TrayHistoryEntry {
public:
    TrayHistoryEntry(SharedClip clip) : m_value(std::move(clip)) {}
    TrayHistoryEntry(FileCardContent file) : m_value(std::make_shared<const FileCardContent>(std::move(file)))
    {
    }

    static QString clipKey(const QString& id) { return rowKey(u"clip:", id); }
    static QString fileKey(const QString& id) { return rowKey(u"file:", id); }

    QString id() const { return isClip() ? clipKey(clip().id) : fileKey(file().id); }
    QString itemId() const { return isClip() ? clip().id.text() : file().id; }

    bool isClip() const { return std::holds_alternative<SharedClip>(m_value); }
    bool isFile() const { return !isClip(); }
    const Clip& clip() const { return *std::get<SharedClip>(m_value); }
    const SharedClip& sharedClip() const { return std::get<SharedClip>(m_value); }
    const FileCardContent& file() const { return *std::get<SharedFile>(m_value); }

    // Equal by content, as rows compare to tell an edited item from an untouched one.
    bool operator==(const TrayHistoryEntry& other) const
    {
        if (isClip() != other.isClip()) {
            return false;
        }
        if (isFile()) {
            return file() == other.file();
        }
        return sharedClip() == other.sharedClip() || clip() == other.clip();
    }

private:
    // Made to its exact size: an appended string would carry a third more room.
    static QString rowKey(QStringView prefix, const QString& id)
    {
        QString key;
        key.reserve(prefix.size() + id.size());
        key.append(prefix).append(id);
        return key;
    }

    // Both by pointer: the panel's lookup holds an entry for every item, and a file card held in place would
    // make every entry as large as a whole card.
    using SharedFile = std::shared_ptr<const FileCardContent>;
    std::variant<SharedClip, SharedFile> m_value;
};

} // namespace quorvel
