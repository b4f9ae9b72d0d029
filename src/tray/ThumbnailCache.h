#pragma once

#include "records/Clip.h"
#include "runtime/AsyncMutex.h"
#include "runtime/TaskScope.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <optional>

namespace quorvel {

// How many thumbnails a ThumbnailCache holds.
struct ThumbnailLimits {
    int shown = 0;   // ordinary thumbnails on the shelf before it empties itself
    int count = 0;   // entries of the decode cache (0: it keeps nothing)
    qint64 cost = 0; // bytes of pixel buffers in the decode cache
};

// The card thumbnails of the panel and the library screen: an image item's picture decoded at most 640
// pixels on its longer side, turned upright by its orientation tag, off the main thread and one at a time.
//
// Two layers. The shelf holds what a surface shows, so drawing a card never decodes: state() starts a
// decode on the first request and decoded() tells the cards to redraw; it holds at most `shown` ordinary
// thumbnails and empties itself when full. Below it, the decode cache keeps recent thumbnails by count and
// by the bytes of their pixel buffers (least recently used first out), for the async image().
//
// One rule for the Vault: a Vault item's thumbnail never enters the decode cache and is decoded each time
// it is asked for; the shelf holds the ones shown apart from the others, only while the Vault session that
// showed them lasts (forgetVaultImages() when it locks, clear() when the surface starts afresh).
class ThumbnailCache : public QObject {
    Q_OBJECT

public:
    static constexpr int maxPixels = 640;

    using Limits = ThumbnailLimits;
    // The panel: a shelf of 256 and nothing kept below it.
    static constexpr Limits panelLimits{.shown = 256};
    // The library screen: four pages of cards shown, 64 thumbnails or 24 MiB kept below them.
    static constexpr Limits libraryLimits{.shown = 480, .count = 64, .cost = 24 * 1024 * 1024};

    enum class State { Pending, Ready, Failed };

    // Turns base64 text into a bounded, upright bitmap; nothing when it cannot. Replaced in tests.
    using Decoder = std::function<Task<std::optional<QImage>>(QString base64, int maxPixels)>;

    explicit ThumbnailCache(Limits limits = panelLimits, Decoder decoder = {}, QObject* parent = nullptr);
    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    const Limits& limits() const { return m_limits; }

    // The key of an item's thumbnail: the surface's scope, the item's id and its modification time, so an
    // edited item or a new scope never meets an old picture.
    static QString key(const QString& scope, const Clip& clip);
    // What an entry of the decode cache costs: the size of its pixel buffer in bytes.
    static qint64 cost(const QImage& image);

    // --- The shelf ---
    // The thumbnail of an image item once decoded; starts the decode on the first request.
    State state(const Clip& clip, const QString& scope = {});
    QImage image(const Clip& clip, const QString& scope = {}) const;
    void forgetVaultImages();
    // Empties the shelf and the decode cache and drops the decodes under way.
    void clear();
    int size() const { return int(m_images.size()); }
    int vaultSize() const { return int(m_vaultImages.size()); }
    int pendingCount() const { return int(m_pending.size()); }

    // --- The decode cache ---
    // The thumbnail of `base64` under `key`: from the cache when `cacheable` and present, else decoded (and
    // kept when `cacheable`). Nothing when the text or the image cannot be read. Throws CancellationError
    // when the calling task is cancelled before the lookup or during the decode; nothing is kept then.
    Task<std::optional<QImage>> image(QString base64, QString key, bool cacheable);
    int count() const { return int(m_cache->entries.size()); }
    qint64 totalCost() const { return m_cache->totalCost; }
    bool contains(const QString& key) const { return m_cache->entries.contains(key); }

signals:
    // A decode for the shelf ended (with an image or not); cards showing this item redraw.
    void decoded(const QString& clipId);

private:
    struct Entry {
        QImage image;
        qint64 cost = 0;
        std::list<QString>::iterator use;
    };
    // Shared with running requests, so that a cache destroyed meanwhile leaves them valid.
    struct DecodeCache {
        Limits limits;
        QHash<QString, Entry> entries;
        std::list<QString> uses; // least recently used first
        qint64 totalCost = 0;
        AsyncMutex decoding;

        std::optional<QImage> find(const QString& key);
        void insert(const QString& key, const QImage& image);
        void remove(const QString& key);
    };

    static Task<std::optional<QImage>> run(std::shared_ptr<DecodeCache> cache, Decoder decoder,
                                           QString base64, QString key, bool cacheable);
    static Task<void> load(QPointer<ThumbnailCache> cache, QString key, QString clipId, QString image,
                           bool vault, quint64 generation);
    void shelve(const QString& key, const QString& clipId, const std::optional<QImage>& image, bool vault);

    Limits m_limits;
    Decoder m_decoder;
    std::shared_ptr<DecodeCache> m_cache;
    QHash<QString, QImage> m_images;
    QHash<QString, QImage> m_vaultImages;
    QSet<QString> m_failed;
    QSet<QString> m_pending;
    quint64 m_vaultSession = 0;
    quint64 m_generation = 0;
    TaskScope m_tasks;
};

} // namespace quorvel
