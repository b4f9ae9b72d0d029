#pragma once

#include "records/Clip.h"
#include "tray/TrayFile.h"

#include <QString>
#include <variant>

namespace quorvel {

// One row of the panel: a history or readable Vault item, or a file card. Its row key ("clip:" or "file:"
// followed by the item's id) names the row in the list and the document in the search index; the panel's
// selection holds the bare item id.
class TrayHistoryEntry {
public:
    TrayHistoryEntry(Clip clip) : m_value(std::move(clip)) {}
    TrayHistoryEntry(TrayFile file) : m_value(std::move(file)) {}

    static QString clipKey(const QString& id) { return rowKey(u"clip:", id); }
    static QString fileKey(const QString& id) { return rowKey(u"file:", id); }

    QString id() const { return isClip() ? clipKey(clip().id) : fileKey(file().id); }
    const QString& itemId() const { return isClip() ? clip().id : file().id; }

    bool isClip() const { return std::holds_alternative<Clip>(m_value); }
    bool isFile() const { return !isClip(); }
    const Clip& clip() const { return std::get<Clip>(m_value); }
    const TrayFile& file() const { return std::get<TrayFile>(m_value); }

    bool operator==(const TrayHistoryEntry&) const = default;

private:
    // Made to its exact size: the search index and the panel's lookup keep this very buffer for every row,
    // and an appended string would carry a third more room.
    static QString rowKey(QStringView prefix, const QString& id)
    {
        QString key;
        key.reserve(prefix.size() + id.size());
        key.append(prefix).append(id);
        return key;
    }

    std::variant<Clip, TrayFile> m_value;
};

} // namespace quorvel
