#pragma once

#include "records/Clip.h"
#include "runtime/AsyncMutex.h"
#include "runtime/Task.h"

#include <QHash>
#include <QImage>
#include <QString>
#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace quorvel {

// The library screen's thumbnails: an image item's picture decoded at most 640 pixels on its longer side,
// turned upright by its orientation tag, and kept in a memory cache bounded twice, by count and by the bytes
// of the pixel buffers. Decodes run one at a time, off the main thread. Vault images are decoded every time
// they are asked for and never kept. The least recently used entries leave first when a limit is reached.
class LibraryThumbnails {
public:
    static constexpr int maxPixels = 640;
    static constexpr int countLimit = 64;
    static constexpr qint64 costLimit = 24 * 1024 * 1024;

    // Turns base64 text into a bounded, upright bitmap; nothing when it cannot. Replaced in tests.
    using Decoder = std::function<Task<std::optional<QImage>>(QString base64, int maxPixels)>;

    explicit LibraryThumbnails(Decoder decoder = {});
    LibraryThumbnails(const LibraryThumbnails&) = delete;
    LibraryThumbnails& operator=(const LibraryThumbnails&) = delete;

    // The key of an item's thumbnail: the screen's scope, the item's id and its modification time, so an
    // edited item or a new scope never meets an old picture.
    static QString key(const QString& scope, const Clip& clip);
    // What an entry costs: the size of its pixel buffer in bytes.
    static qint64 cost(const QImage& image);

    // The thumbnail of `base64` under `key`: from the cache when `cacheable` and present, else decoded (and
    // kept when `cacheable`). Nothing when the text or the image cannot be read. Throws CancellationError
    // when the calling task is cancelled before the lookup or during the decode; nothing is kept then.
    Task<std::optional<QImage>> image(QString base64, QString key, bool cacheable);
    void clear();

    int count() const { return int(m_state->entries.size()); }
    qint64 totalCost() const { return m_state->totalCost; }
    bool contains(const QString& key) const { return m_state->entries.contains(key); }

private:
    struct Entry {
        QImage image;
        qint64 cost = 0;
        std::list<QString>::iterator use;
    };
    // Shared with running requests, so that a cache destroyed meanwhile leaves them valid.
    struct State {
        QHash<QString, Entry> entries;
        std::list<QString> uses; // least recently used first
        qint64 totalCost = 0;
        AsyncMutex decoding;

        std::optional<QImage> find(const QString& key);
        void insert(const QString& key, const QImage& image);
        void remove(const QString& key);
    };

    static Task<std::optional<QImage>> run(std::shared_ptr<State> state, Decoder decoder, QString base64,
                                           QString key, bool cacheable);

    Decoder m_decoder;
    std::shared_ptr<State> m_state;
};

} // namespace quorvel
