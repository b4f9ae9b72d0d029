// The library screen's thumbnail cache: decoding with the orientation applied, the cache's two limits, Vault
// images kept out of it, and a cancelled request that leaves it as it was.

#include "support/EncodedImage.h"
#include "support/RunTask.h"

#include "platform/Base64.h"
#include "runtime/AppError.h"
#include "runtime/Cancellation.h"
#include "runtime/Detached.h"
#include "tray/PreviewImages.h"
#include "tray/ThumbnailCache.h"

#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>

namespace quorvel {
namespace {

// The pictures are one plain colour and differ only in size, so the tests tell by the size which
// picture an answer came from.
QString pngOf(QSize size)
{
    return encodeBase64(encodedImage("PNG", size, Qt::darkGreen));
}

// The real decoder, counting its calls.
struct CountingDecoder {
    // Shared with the function handed to the cache, so the test can read the count after the cache
    // has taken that function over.
    std::shared_ptr<int> calls = std::make_shared<int>(0);

    ThumbnailCache::Decoder function() const
    {
        return [calls = calls](QString base64, int pixels) {
            ++*calls;
            return PreviewImages::decode(std::move(base64), pixels);
        };
    }
};

// A decoder that makes an image of the size written in the text ("640x480") without decoding anything.
ThumbnailCache::Decoder sizedImages()
{
    // The lambda captures nothing and takes its text by value. Its coroutine therefore holds all
    // it needs, even when the lambda itself was a temporary that is already gone. The pixel bound
    // is ignored: "640x480" gives 640 × 480 at 4 bytes a pixel, 1,228,800 bytes.
    return [](QString text, int) -> Task<std::optional<QImage>> {
        const QStringList parts = text.split(QLatin1Char('x'));
        QImage image(parts[0].toInt(), parts[1].toInt(), QImage::Format_ARGB32);
        image.fill(Qt::gray);
        co_return image;
    };
}

// Runs the request to its end before returning, so a decode count read afterwards includes it.
std::optional<QImage> ask(ThumbnailCache& cache, const QString& base64, const QString& key,
                          bool cacheable = true)
{
    return runUntilDone(cache.image(base64, key, cacheable));
}

TEST(LibraryThumbnailsTest, ACacheableThumbnailIsDecodedOnceAndAVaultImageEveryTime)
{
    CountingDecoder decoder;
    ThumbnailCache cache(ThumbnailCache::libraryLimits, decoder.function());
    const QString png = pngOf(QSize(100, 50));

    const std::optional<QImage> first = ask(cache, png, QStringLiteral("scope-a-1.0"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), QSize(100, 50)) << "a small image keeps its size";
    const std::optional<QImage> second = ask(cache, png, QStringLiteral("scope-a-1.0"));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(*decoder.calls, 1);

    // Not cacheable: decoded each time, and the entry under the same key is neither read nor replaced.
    const QString other = pngOf(QSize(30, 30));
    // The key is that of the cached 100 × 50 picture but the text is another one. An answer of 30
    // × 30 proves the entry was not read, and the 100 × 50 answer at the end proves it was not
    // overwritten. The count goes from 1 to 3 for the two uncached requests and stays there for
    // the last, cached one.
    const std::optional<QImage> vault = ask(cache, other, QStringLiteral("scope-a-1.0"), false);
    ASSERT_TRUE(vault);
    EXPECT_EQ(vault->size(), QSize(30, 30));
    ask(cache, other, QStringLiteral("scope-v-1.0"), false);
    EXPECT_EQ(*decoder.calls, 3);
    EXPECT_EQ(cache.count(), 1);
    EXPECT_FALSE(cache.contains(QStringLiteral("scope-v-1.0")));
    EXPECT_EQ(ask(cache, png, QStringLiteral("scope-a-1.0"))->size(), QSize(100, 50));
    EXPECT_EQ(*decoder.calls, 3);
}

TEST(LibraryThumbnailsTest, TextOrBytesThatAreNoImageGiveNothingAndKeepNothing)
{
    // No decoder is passed, so these texts go through the cache's default one.
    ThumbnailCache cache(ThumbnailCache::libraryLimits);
    const QString png = pngOf(QSize(20, 20));
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"line break inside the base64", png.left(8) + QLatin1Char('\n') + png.mid(8)},
        {"not base64 at all", QStringLiteral("not*base64")},
        {"base64 of bytes that are no image", encodeBase64(QByteArrayLiteral("plain words, no picture"))},
    };
    // Each case uses its name as the key, so no case can be answered by another's entry. The first
    // text is a valid PNG but for the line break, which must be refused and not skipped. A failed
    // decode leaves no entry behind.
    for (const auto& c : cases) {
        EXPECT_FALSE(ask(cache, c.text, QString::fromLatin1(c.name))) << c.name;
    }
    EXPECT_EQ(cache.count(), 0);
}

TEST(LibraryThumbnailsTest, ALargeImageIsBoundedTo640PixelsAndTurnedUprightByItsOrientationTag)
{
    // The data directory is a string literal set by the build and joined to the file name at
    // compile time.
    QFile file(QStringLiteral(QUORVEL_LIBRARY_TEST_DATA "/orientation-6-800x400.jpg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ThumbnailCache cache(ThumbnailCache::libraryLimits);
    const std::optional<QImage> image = ask(cache, encodeBase64(file.readAll()), QStringLiteral("k"));
    ASSERT_TRUE(image);
    // Stored 800 wide and 400 high, red on the left; the tag turns it a quarter clockwise.
    EXPECT_EQ(image->size(), QSize(320, 640));
    // The quarter turn takes the stored left side to the top. Both samples lie far from the
    // middle, at height 320, where the colours meet, and the bounds are loose because JPEG does
    // not keep colours exactly.
    const QColor top = image->pixelColor(160, 100);
    const QColor bottom = image->pixelColor(160, 540);
    EXPECT_GT(top.red(), 180);
    EXPECT_LT(top.blue(), 80);
    EXPECT_GT(bottom.blue(), 180);
    EXPECT_LT(bottom.red(), 80);
}

TEST(LibraryThumbnailsTest, EitherLimitEvictsTheLeastRecentlyUsedEntries)
{
    const struct {
        const char* name;
        QString size;
        int requests;
        int kept;
    } cases[] = {
        {"count: small thumbnails stop at 64", QStringLiteral("10x10"), 70, 64},
        // 640 × 480 × 4 bytes: twenty of them fit in 24 MiB.
        {"bytes: full-size photographs stop at 20", QStringLiteral("640x480"), 25, 20},
    };
    for (const auto& c : cases) {
        int decodes = 0;
        // `decodes` is captured by reference, which holds because it is declared before the cache
        // and so outlives it.
        ThumbnailCache cache(ThumbnailCache::libraryLimits, [&decodes](QString text, int pixels) {
            ++decodes;
            return sizedImages()(std::move(text), pixels);
        });
        for (int i = 0; i < c.requests; ++i) {
            ask(cache, c.size, QString::number(i));
            // The first entry stays in use, so it outlives the ones after it.
            ask(cache, c.size, QStringLiteral("0"));
        }
        EXPECT_EQ(cache.count(), c.kept) << c.name;
        EXPECT_LE(cache.totalCost(), ThumbnailCache::libraryLimits.cost) << c.name;
        EXPECT_TRUE(cache.contains(QStringLiteral("0"))) << c.name;
        EXPECT_FALSE(cache.contains(QStringLiteral("1"))) << c.name;
        EXPECT_TRUE(cache.contains(QString::number(c.requests - 1))) << c.name;

        // An evicted key is decoded again.
        const int before = decodes;
        ask(cache, c.size, QStringLiteral("1"));
        EXPECT_EQ(decodes, before + 1) << c.name;

        // The running cost has to fall to zero together with the entries; a remainder would make
        // later evictions come too early.
        cache.clear();
        EXPECT_EQ(cache.count(), 0) << c.name;
        EXPECT_EQ(cache.totalCost(), 0) << c.name;
    }
}

TEST(LibraryThumbnailsTest, ARequestCancelledDuringItsDecodeThrowsAndKeepsNothing)
{
    // The worker shares ownership of both, so they last as long as its function does.
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::binary_semaphore>(0);
    // A decode on a worker that the test holds up; cancelling its awaiter does not interrupt it.
    ThumbnailCache cache(ThumbnailCache::libraryLimits, [entered, release](QString, int) {
        return detached(Priority::UserInitiated, [entered, release]() -> std::optional<QImage> {
            *entered = true;
            release->acquire();
            QImage image(8, 8, QImage::Format_ARGB32);
            image.fill(Qt::red);
            return image;
        });
    });

    bool cancelled = false;
    bool finished = false;
    // The coroutine gets pointers as arguments instead of capturing, because captures live in the
    // lambda object and not in the coroutine's frame. The locals they point to must stay until
    // `finished` is set, which the last spin waits for.
    auto request = [](ThumbnailCache* cache, bool* cancelled, bool* finished) -> Task<void> {
        try {
            co_await cache->image(QStringLiteral("any"), QStringLiteral("key"), true);
        } catch (const CancellationError&) {
            *cancelled = true;
        }
        *finished = true;
    };
    TaskHandle handle = spawn(request(&cache, &cancelled, &finished));
    // Cancelling before the worker has started could end the request without any decode, which is
    // a different case from the one tested.
    spinUntil([&] { return entered->load(); });
    handle.cancel();
    // Released only after the cancellation, so the decode still delivers a good image. The cache
    // has to drop it and throw, not store it for a request nobody awaits.
    release->release();
    spinUntil([&] { return finished; });
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(cache.count(), 0);
    EXPECT_FALSE(cache.contains(QStringLiteral("key")));
}

TEST(LibraryThumbnailsTest, TheKeyChangesWithTheScopeAndTheModificationTime)
{
    Clip clip = Clip::make(QStringLiteral("x"), QStringLiteral("Tests"));
    clip.id = QStringLiteral("ID");
    const struct {
        double modified;
        const char* key;
    } cases[] = {
        {1'700'000'000.0, "S-ID1700000000.0"},
        {1'700'000'000.25, "S-ID1700000000.25"},
        {0.1, "S-ID0.1"},
    };
    for (const auto& c : cases) {
        clip.modified = c.modified;
        EXPECT_EQ(ThumbnailCache::key(QStringLiteral("S-"), clip), QString::fromLatin1(c.key));
    }
    // The clip is the same on both sides, with the last case's time, so only the scope can make
    // the keys differ.
    EXPECT_NE(ThumbnailCache::key(QStringLiteral("S-"), clip),
              ThumbnailCache::key(QStringLiteral("T-"), clip));
}

} // namespace
} // namespace quorvel
