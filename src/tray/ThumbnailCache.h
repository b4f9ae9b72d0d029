#pragma once

#include "records/Clip.h"
#include "runtime/TaskScope.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <optional>

namespace quorvel {

// The card thumbnails, decoded at most 640 pixels on the longer side on a worker thread, so that drawing
// the strip never decodes an image. Ordinary items are kept under their id and modification time, at most
// 256 at a time (the cache is emptied when full). Vault items are kept apart and only while the Vault
// session that showed them lasts: forgetVaultImages() drops them when it locks.
class ThumbnailCache : public QObject {
    Q_OBJECT

public:
    static constexpr int maxPixels = 640;
    static constexpr int capacity = 256;

    enum class State { Pending, Ready, Failed };

    explicit ThumbnailCache(QObject* parent = nullptr);

    static QString key(const Clip& clip);

    // The thumbnail of an image item once decoded; starts the decode on the first request.
    State state(const Clip& clip);
    QImage image(const Clip& clip) const;
    void forgetVaultImages();
    int size() const { return int(m_images.size()); }
    int vaultSize() const { return int(m_vaultImages.size()); }
    int pendingCount() const { return int(m_pending.size()); }

signals:
    // A decode ended (with an image or not); cards showing this item redraw.
    void decoded(const QString& clipId);

private:
    static Task<void> decode(QPointer<ThumbnailCache> cache, QString key, QString clipId, QString image,
                             bool vault, quint64 vaultSession);
    void store(const QString& key, const QString& clipId, const std::optional<QImage>& image, bool vault,
               quint64 vaultSession);

    QHash<QString, QImage> m_images;
    QHash<QString, QImage> m_vaultImages;
    QSet<QString> m_failed;
    QSet<QString> m_pending;
    quint64 m_vaultSession = 0;
    TaskScope m_tasks;
};

} // namespace quorvel
