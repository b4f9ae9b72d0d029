#pragma once

#include <QCache>
#include <QIcon>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace quorvel {

// Application icons by application id (the id a captured item's source carries), for the cards. Icons are
// looked up through the desktop's workspace (desktop entries by window class or file name, then the icon
// theme), never while a card is painted: a card asks, gets nothing the first time, and the lookup runs on
// the next turn of the event loop, after which `resolved` asks the cards to draw again. Found icons and ids
// that no installed application has are both remembered (at most 128 ids), so a miss costs one lookup.
class SourceIconCache : public QObject {
    Q_OBJECT

public:
    static constexpr int capacity = 128;
    using Lookup = std::function<QIcon(const QString& applicationId)>;

    explicit SourceIconCache(Lookup lookup, QObject* parent = nullptr);

    // The icon when it is known; nothing while it is being looked up or when the application has none.
    std::optional<QIcon> icon(const QString& applicationId);

signals:
    // Lookups ended: cards showing their ids draw again.
    void resolved();

private:
    void resolvePending();

    Lookup m_lookup;
    QCache<QString, QIcon> m_icons{capacity};
    QSet<QString> m_pending;
};

} // namespace quorvel
