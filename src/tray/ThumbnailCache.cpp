#include "tray/ThumbnailCache.h"

#include "tray/PreviewImages.h"

#include <QPointer>

namespace quorvel {

ThumbnailCache::ThumbnailCache(QObject* parent) : QObject(parent) {}

QString ThumbnailCache::key(const Clip& clip)
{
    return clip.id + QLatin1Char(':') + QString::number(clip.modified, 'g', 17);
}

ThumbnailCache::State ThumbnailCache::state(const Clip& clip)
{
    if (!clip.image) {
        return State::Failed;
    }
    const QString k = key(clip);
    const auto& images = clip.isVault() ? m_vaultImages : m_images;
    if (images.contains(k)) {
        return State::Ready;
    }
    if (m_failed.contains(k)) {
        return State::Failed;
    }
    if (!m_pending.contains(k)) {
        m_pending.insert(k);
        m_tasks.spawn(
            decode(QPointer<ThumbnailCache>(this), k, clip.id, *clip.image, clip.isVault(), m_vaultSession));
    }
    return State::Pending;
}

QImage ThumbnailCache::image(const Clip& clip) const
{
    return (clip.isVault() ? m_vaultImages : m_images).value(key(clip));
}

void ThumbnailCache::forgetVaultImages()
{
    ++m_vaultSession;
    m_vaultImages.clear();
}

Task<void> ThumbnailCache::decode(QPointer<ThumbnailCache> cache, QString key, QString clipId, QString image,
                                  bool vault, quint64 vaultSession)
{
    const std::optional<QImage> decoded = co_await PreviewImages::decode(std::move(image), maxPixels);
    if (cache) {
        cache->store(key, clipId, decoded, vault, vaultSession);
    }
}

void ThumbnailCache::store(const QString& key, const QString& clipId, const std::optional<QImage>& image,
                           bool vault, quint64 vaultSession)
{
    m_pending.remove(key);
    if (!image) {
        m_failed.insert(key);
    } else if (vault) {
        // A decode that finishes after the Vault locked keeps nothing.
        if (vaultSession != m_vaultSession) {
            return;
        }
        m_vaultImages.insert(key, *image);
    } else {
        if (m_images.size() >= capacity) {
            m_images.clear();
        }
        m_images.insert(key, *image);
    }
    emit decoded(clipId);
}

} // namespace quorvel
