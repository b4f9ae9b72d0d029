/*
 * Serves thumbnails from a least-recently-used cache and decodes missing ones one after another. A
 * request waits for the decoding lock, looks in the cache if it is cacheable, and decodes on a
 * miss. The entries, the use list and the total cost must change together, since each entry holds
 * the iterator of its own list node.
 */
#include "library/LibraryThumbnails.h"

#include "runtime/Cancellation.h"
#include "tray/PreviewImages.h"

namespace quorvel {

LibraryThumbnails::LibraryThumbnails(Decoder decoder)
    : m_decoder(decoder ? std::move(decoder) : Decoder([](QString base64, int pixels) {
          return PreviewImages::decode(std::move(base64), pixels);
      })),
      m_state(std::make_shared<State>())
{
}

QString LibraryThumbnails::key(const QString& scope, const Clip& clip)
{
    // The shortest text that reads back as the same time, always with a fractional part.
    QString modified = QString::number(clip.modified, 'f', QLocale::FloatingPointShortest);
    // A whole number such as 12 prints as "12" and becomes "12.0" here.
    if (!modified.contains(QLatin1Char('.'))) {
        modified += QStringLiteral(".0");
    }
    return scope + clip.id + modified;
}

qint64 LibraryThumbnails::cost(const QImage& image)
{
    return qint64(image.bytesPerLine()) * image.height();
}

Task<std::optional<QImage>> LibraryThumbnails::image(QString base64, QString key, bool cacheable)
{
    return run(m_state, m_decoder, std::move(base64), std::move(key), cacheable);
}

Task<std::optional<QImage>> LibraryThumbnails::run(std::shared_ptr<State> state, Decoder decoder,
                                                   QString base64, QString key, bool cacheable)
{
    checkCancellation();
    // One decode at a time, so a screen full of new cards never decodes dozens of images at once.
    AsyncMutex::Guard guard = co_await state->decoding.lock();
    // Cancellation may have come during the wait. Looking up only after it lets a second request
    // for the same key find what the first one stored.
    checkCancellation();
    if (cacheable) {
        if (std::optional<QImage> cached = state->find(key)) {
            co_return cached;
        }
    }
    std::optional<QImage> decoded = co_await decoder(std::move(base64), maxPixels);
    checkCancellation();
    if (decoded && cacheable) {
        state->insert(key, *decoded);
    }
    co_return decoded;
}

void LibraryThumbnails::clear()
{
    m_state->entries.clear();
    m_state->uses.clear();
    m_state->totalCost = 0;
}

std::optional<QImage> LibraryThumbnails::State::find(const QString& key)
{
    const auto found = entries.find(key);
    if (found == entries.end()) {
        return std::nullopt;
    }
    // Splicing moves the node to the recent end without invalidating the iterator the entry holds.
    uses.splice(uses.end(), uses, found->use);
    return found->image;
}

void LibraryThumbnails::State::insert(const QString& key, const QImage& image)
{
    remove(key);
    const qint64 size = LibraryThumbnails::cost(image);
    if (size > costLimit) {
        return;
    }
    // With 64 entries, one leaves. By bytes, a 640 x 640 image at 4 bytes a pixel costs 1,638,400,
    // so 15 fit in 25,165,824 and a sixteenth pushes out the oldest.
    while (!uses.empty() && (entries.size() >= countLimit || totalCost + size > costLimit)) {
        remove(uses.front());
    }
    uses.push_back(key);
    entries.insert(key, Entry{image, size, std::prev(uses.end())});
    totalCost += size;
}

void LibraryThumbnails::State::remove(const QString& key)
{
    const auto found = entries.find(key);
    if (found == entries.end()) {
        return;
    }
    totalCost -= found->cost;
    // During eviction `key` refers to the very node erased here, so it must not be read after this
    // line; the entry goes by its iterator.
    uses.erase(found->use);
    entries.erase(found);
}

} // namespace quorvel
