/*
 * Answers icon requests from memory and gathers unknown ids in a set, which one queued call then
 * looks up together.
 */
#include "tray/SourceIconCache.h"

#include <QMetaObject>

namespace quorvel {

SourceIconCache::SourceIconCache(Lookup lookup, QObject* parent)
    : QObject(parent), m_lookup(std::move(lookup))
{
}

std::optional<QIcon> SourceIconCache::icon(const QString& applicationId)
{
    if (applicationId.isEmpty() || !m_lookup) {
        return std::nullopt;
    }
    if (const QIcon* known = m_icons.object(applicationId)) {
        return known->isNull() ? std::nullopt : std::optional<QIcon>(*known);
    }
    // Checked before the insert: only the id that makes the set non-empty posts a call, and later
    // ones join it.
    if (m_pending.isEmpty()) {
        QMetaObject::invokeMethod(this, &SourceIconCache::resolvePending, Qt::QueuedConnection);
    }
    m_pending.insert(applicationId);
    return std::nullopt;
}

void SourceIconCache::resolvePending()
{
    // Emptied before the lookups, so an id requested during them queues a new pass.
    const QSet<QString> ids = std::exchange(m_pending, {});
    for (const QString& id : ids) {
        // A null icon stands for "no such application" and is kept like a found one.
        m_icons.insert(id, new QIcon(m_lookup(id)));
    }
    if (!ids.isEmpty()) {
        emit resolved();
    }
}

} // namespace quorvel
