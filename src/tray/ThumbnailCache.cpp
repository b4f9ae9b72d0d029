/*
 * Serves thumbnails from two layers that share one decoding path. A surface calls state(), which
 * spawns load(); that awaits image(), whose run() takes the decode lock, looks in the decode cache
 * and otherwise calls the decoder. The result returns through shelve(), which files it and emits
 * decoded(), after which image() with the same clip and scope finds it. Two counters, one for
 * ordinary and one for Vault images, mark which decodes are still wanted when they end.
 */
#include "tray/ThumbnailCache.h"

#include "runtime/Cancellation.h"
#include "tray/PreviewImages.h"

#include <QLocale>
#include <QPointer>

namespace quorvel {

ThumbnailCache::ThumbnailCache(Limits limits, Decoder decoder, QObject* parent)
    : QObject(parent), m_limits(limits),
      m_decoder(decoder ? std::move(decoder) : Decoder([](QString base64, int pixels) {
          return PreviewImages::decode(std::move(base64), pixels);
      })),
      m_cache(std::make_shared<DecodeCache>())
{
    m_cache->limits = limits;
}

QString ThumbnailCache::key(const QString& scope, const Clip& clip)
{
    // The shortest text that reads back as the same time, always with a fractional part.
    QString modified = QString::number(clip.modified, 'f', QLocale::FloatingPointShortest);
    // A whole number is written without a point, so 1700000000 becomes "1700000000.0", while
    // 1700000000.25 stays as it is.
    if (!modified.contains(QLatin1Char('.'))) {
        modified += QStringLiteral(".0");
    }
    return scope + clip.id + modified;
}

qint64 ThumbnailCache::cost(const QImage& image)
{
    // Widened before multiplying so the product cannot overflow an int. A 640 x 640 image at 4
    // bytes a pixel costs 2560 * 640 = 1638400.
    return qint64(image.bytesPerLine()) * image.height();
}

// --- The shelf ---------------------------------------------------------------------------------------------

ThumbnailCache::State ThumbnailCache::state(const Clip& clip, const QString& scope)
{
    if (!clip.image()) {
        return State::Failed;
    }
    const QString k = key(scope, clip);
    const auto& images = clip.isVault() ? m_vaultImages : m_images;
    if (images.contains(k)) {
        return State::Ready;
    }
    if (m_failed.contains(k)) {
        return State::Failed;
    }
    // The key is marked before the task is spawned, so repeated calls while cards are redrawn
    // start one decode. A failed key is answered above and is not tried again until clear().
    if (!m_pending.contains(k)) {
        m_pending.insert(k);
        const quint64 generation = clip.isVault() ? m_vaultSession : m_generation;
        m_tasks.spawn(
            load(QPointer<ThumbnailCache>(this), k, clip.id, *clip.image(), clip.isVault(), generation));
    }
    return State::Pending;
}

QImage ThumbnailCache::image(const Clip& clip, const QString& scope) const
{
    return (clip.isVault() ? m_vaultImages : m_images).value(key(scope, clip));
}

void ThumbnailCache::forgetVaultImages()
{
    // The new number makes load() discard Vault decodes that began before this call, which would
    // otherwise put their pictures back on the emptied shelf.
    ++m_vaultSession;
    m_vaultImages.clear();
}

void ThumbnailCache::clear()
{
    // Both counters move on, so a decode that still completes despite the cancellation is not
    // shelved. The pending set is emptied too, because a cancelled load may never reach the code
    // that removes its key.
    ++m_generation;
    forgetVaultImages();
    m_tasks.cancelAll();
    m_images.clear();
    m_failed.clear();
    m_pending.clear();
    m_cache->entries.clear();
    m_cache->uses.clear();
    m_cache->totalCost = 0;
}

Task<void> ThumbnailCache::load(QPointer<ThumbnailCache> cache, QString key, QString clipId, QString image,
                                bool vault, quint64 generation)
{
    const std::optional<QImage> decoded = co_await cache->image(std::move(image), key, !vault);
    if (!cache) {
        co_return;
    }
    // A decode that ends after the Vault locked, or after the shelf was cleared, keeps nothing.
    if (generation != (vault ? cache->m_vaultSession : cache->m_generation)) {
        cache->m_pending.remove(key);
        co_return;
    }
    cache->shelve(key, clipId, decoded, vault);
}

void ThumbnailCache::shelve(const QString& key, const QString& clipId, const std::optional<QImage>& image,
                            bool vault)
{
    // Filed before the signal is sent, so a slot that calls state() from decoded() already sees
    // Ready or Failed.
    m_pending.remove(key);
    if (!image) {
        m_failed.insert(key);
    } else if (vault) {
        m_vaultImages.insert(key, *image);
    } else {
        // With a limit of 256, the 257th picture empties the shelf and is then its only entry.
        // Cards whose pictures were dropped ask for them again when next drawn.
        if (m_images.size() >= m_limits.shown) {
            m_images.clear();
        }
        m_images.insert(key, *image);
    }
    emit decoded(clipId);
}

// --- The decode cache --------------------------------------------------------------------------------------

Task<std::optional<QImage>> ThumbnailCache::image(QString base64, QString key, bool cacheable)
{
    // The request gets its own share of the cache and a copy of the decoder, and so does not
    // depend on this object's lifetime. A count limit of 0 turns caching off whatever the caller
    // asks.
    return run(m_cache, m_decoder, std::move(base64), std::move(key), cacheable && m_limits.count > 0);
}

Task<std::optional<QImage>> ThumbnailCache::run(std::shared_ptr<DecodeCache> cache, Decoder decoder,
                                                QString base64, QString key, bool cacheable)
{
    checkCancellation();
    // One decode at a time, so a screen full of new cards never decodes dozens of images at once.
    AsyncMutex::Guard guard = co_await cache->decoding.lock();
    // Checked again because the wait for the lock may be long. The lookup follows under the lock,
    // so a second request for the same key finds what the first one stored instead of decoding
    // again.
    checkCancellation();
    if (cacheable) {
        if (std::optional<QImage> cached = cache->find(key)) {
            co_return cached;
        }
    }
    std::optional<QImage> decoded = co_await decoder(std::move(base64), maxPixels);
    checkCancellation();
    if (decoded && cacheable) {
        cache->insert(key, *decoded);
    }
    co_return decoded;
}

std::optional<QImage> ThumbnailCache::DecodeCache::find(const QString& key)
{
    const auto found = entries.find(key);
    if (found == entries.end()) {
        return std::nullopt;
    }
    // Moves the key to the most recently used end. A splice keeps list iterators valid, so the
    // entry's `use` needs no update.
    uses.splice(uses.end(), uses, found->use);
    return found->image;
}

void ThumbnailCache::DecodeCache::insert(const QString& key, const QImage& image)
{
    // Takes out an older entry under this key first, so its cost is not counted twice. An image
    // over the whole cost limit is then not stored, rather than pushing out everything else for
    // nothing.
    remove(key);
    const qint64 size = ThumbnailCache::cost(image);
    if (size > limits.cost) {
        return;
    }
    while (!uses.empty() && (entries.size() >= limits.count || totalCost + size > limits.cost)) {
        remove(uses.front());
    }
    // The key goes into the list first because the entry stores the iterator to it.
    uses.push_back(key);
    entries.insert(key, Entry{image, size, std::prev(uses.end())});
    totalCost += size;
}

void ThumbnailCache::DecodeCache::remove(const QString& key)
{
    const auto found = entries.find(key);
    if (found == entries.end()) {
        return;
    }
    totalCost -= found->cost;
    // `key` may refer to this very list node, as when insert() passes uses.front(), so it must not
    // be read after this line.
    uses.erase(found->use);
    entries.erase(found);
}

} // namespace quorvel
