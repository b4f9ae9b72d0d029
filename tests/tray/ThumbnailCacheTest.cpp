/*
 * Drives the thumbnail cache through its state() call, which both starts a decode and reports on
 * it, with real PNG pictures built in memory. The event loop must turn before a result can be
 * seen, so the tests poll through decoded() or spin on the count of pending decodes. Ordinary and
 * Vault pictures are counted apart, and forgetting or clearing while a decode is under way must
 * leave nothing behind.
 */
#include "TrayTestSupport.h"

#include "platform/Base64.h"
#include "tray/ThumbnailCache.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The buffer has to be open for writing before save() is given it. The result is base64 text, the
// form in which these clips carry their picture.
QString png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return encodeBase64(bytes);
}

Clip imageItem(const QString& image, bool vault = false)
{
    Clip item = Clip::make(QStringLiteral("Copied image"), QStringLiteral("Tests"));
    item.image() = image;
    if (vault) {
        item.recordType() = QStringLiteral("vault");
    }
    return item;
}

// The first call starts the decode; Failed ends the wait as well as Ready does, so a broken
// picture does not hang it.
ThumbnailCache::State decoded(ThumbnailCache& cache, const Clip& clip)
{
    cache.state(clip);
    spinUntil([&] { return cache.state(clip) != ThumbnailCache::State::Pending; });
    return cache.state(clip);
}

TEST(ThumbnailCacheTest, DecodesOffTheMainThreadAtMost640PixelsAndReportsBrokenImages)
{
    ThumbnailCache cache;
    const Clip large = imageItem(png(1600, 400));
    EXPECT_EQ(cache.state(large), ThumbnailCache::State::Pending);
    EXPECT_EQ(decoded(cache, large), ThumbnailCache::State::Ready);
    // 640 / 1600 = 0.4 and 400 * 0.4 = 160, so the proportions are kept.
    EXPECT_EQ(cache.image(large).size(), QSize(640, 160));

    EXPECT_EQ(decoded(cache, imageItem(QStringLiteral("not base64"))), ThumbnailCache::State::Failed);
    EXPECT_EQ(decoded(cache, imageItem(encodeBase64("not an image"))), ThumbnailCache::State::Failed);
    EXPECT_EQ(cache.state(Clip::make(QStringLiteral("text"), QStringLiteral("Tests"))),
              ThumbnailCache::State::Failed);
}

TEST(ThumbnailCacheTest, VaultImagesLastOnlyAsLongAsTheVaultSession)
{
    ThumbnailCache cache;
    const Clip secret = imageItem(png(20, 20), true);
    EXPECT_EQ(decoded(cache, secret), ThumbnailCache::State::Ready);
    EXPECT_EQ(cache.vaultSize(), 1);
    EXPECT_EQ(cache.size(), 0);
    cache.forgetVaultImages();
    EXPECT_EQ(cache.vaultSize(), 0);

    // A decode that ends after the Vault locked keeps nothing.
    const Clip late = imageItem(png(30, 30), true);
    EXPECT_EQ(cache.state(late), ThumbnailCache::State::Pending);
    cache.forgetVaultImages();
    spinUntil([&] { return cache.pendingCount() == 0; });
    EXPECT_EQ(cache.vaultSize(), 0);
}

TEST(ThumbnailCacheTest, TheCacheEmptiesItselfWhenFull)
{
    ThumbnailCache cache;
    const QString image = png(4, 4);
    // The items share one picture, yet each takes a place of its own, as the size checked after
    // the loop shows.
    for (int i = 0; i < ThumbnailCache::panelLimits.shown; ++i) {
        decoded(cache, imageItem(image));
    }
    EXPECT_EQ(cache.size(), ThumbnailCache::panelLimits.shown);
    // One more than the limit drops all the earlier entries, not just the oldest, and leaves the
    // new one: size 1.
    decoded(cache, imageItem(image));
    EXPECT_EQ(cache.size(), 1);
}

TEST(ThumbnailCacheTest, VaultImagesNeverReachTheDecodeCacheAndAClearedShelfKeepsNoLateDecode)
{
    ThumbnailCache cache(ThumbnailCache::libraryLimits);
    const Clip ordinary = imageItem(png(20, 20));
    const Clip secret = imageItem(png(20, 20), true);
    EXPECT_EQ(decoded(cache, ordinary), ThumbnailCache::State::Ready);
    EXPECT_EQ(decoded(cache, secret), ThumbnailCache::State::Ready);
    EXPECT_EQ(cache.count(), 1) << "only the ordinary item is kept below the shelf";
    EXPECT_TRUE(cache.contains(ThumbnailCache::key({}, ordinary)));
    EXPECT_EQ(cache.size(), 1);
    EXPECT_EQ(cache.vaultSize(), 1);

    // A surface that starts afresh drops both layers, and a decode still under way lands nowhere.
    const Clip late = imageItem(png(30, 30));
    EXPECT_EQ(cache.state(late), ThumbnailCache::State::Pending);
    cache.clear();
    // The count is zero before the event loop has run, so clear() does not wait for the decode to
    // end.
    EXPECT_EQ(cache.pendingCount(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(cache.size(), 0);
    EXPECT_EQ(cache.vaultSize(), 0);
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.state(late), ThumbnailCache::State::Pending) << "asked again, it decodes again";
}

} // namespace
} // namespace quorvel
