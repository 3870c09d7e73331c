/*
 * Checks the decoded-artwork cache through its public calls and the counters in its stats. Each
 * test clears the shared cache first, then feeds it generated PNG bytes and compares images,
 * counts and decodes. One covers hits and both size limits, the other unreadable and oversized
 * input.
 */
#include "library/ArtworkCache.h"
#include "platform/Log.h"
#include "support/Images.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace ryvo;

using test::png;

TEST(ArtworkCache, DecodesOnceAndBoundsItsSize) {
    clearArtworkCache();
    const QByteArray red = png(8, 8, Qt::red);
    // Decodes are compared as a difference, so the check holds whatever the counter reads after
    // clearing.
    const int before = artworkCacheStats().decodes;
    const QImage first = cachedArtworkImage(red);
    const QImage second = cachedArtworkImage(QByteArray(red.constData(), red.size()));   // equal bytes, other buffer
    EXPECT_FALSE(first.isNull());
    // Equal cache keys mean both images share one set of pixels, not two equal decodes.
    EXPECT_EQ(first.cacheKey(), second.cacheKey());
    EXPECT_EQ(artworkCacheStats().decodes - before, 1);
    EXPECT_EQ(first.pixelColor(0, 0), QColor(Qt::red));

    // The colour encodes i, so all 520 images differ (519 gives 7, 2, 7) and overrun the 500-entry
    // limit.
    for (int i = 0; i < 520; ++i) cachedArtworkImage(png(2, 2, QColor(i % 256, i / 256, 7)));
    EXPECT_LE(artworkCacheStats().count, 500);

    // Full-size covers, as a scroll through a large library meets them: the pixels held stay
    // bounded although the files themselves are small, and the newest cover is still a hit.
    const qint64 oneCover = qint64(1024) * 1024 * 4;
    QByteArray last;
    for (int i = 0; i < 40; ++i) cachedArtworkImage(last = png(1024, 1024, QColor(i, 255 - i, 90)));
    const ArtworkCacheStats stats = artworkCacheStats();
    // Forty covers of 4 MiB would take 160 MiB, so some must have been dropped.
    EXPECT_LE(stats.decodedBytes, 128 * 1024 * 1024);
    // The 64 MiB floor catches a cache that stays within bounds by keeping almost nothing.
    EXPECT_GE(stats.decodedBytes, 16 * oneCover);
    const int decodes = stats.decodes;
    EXPECT_EQ(cachedArtworkImage(last).size(), QSize(1024, 1024));
    EXPECT_EQ(artworkCacheStats().decodes, decodes);
}

TEST(ArtworkCache, BadOrHugeArtworkNeverCrashesOrCosts) {
    clearArtworkCache();
    LogCapture log;
    const QByteArray notImage("definitely not an image");
    EXPECT_TRUE(cachedArtworkImage(notImage).isNull());
    EXPECT_TRUE(cachedArtworkImage(notImage).isNull());
    // Two lookups of the same bad bytes log once, yet the failure adds nothing to the count.
    EXPECT_EQ(log.count("Artwork could not be decoded"), 1);
    EXPECT_EQ(artworkCacheStats().count, 0);
    EXPECT_TRUE(cachedArtworkImage(QByteArray()).isNull());
    // Forty bytes keep the PNG signature and header (33 bytes) but no complete pixel data.
    EXPECT_TRUE(cachedArtworkImage(png(8, 8, Qt::blue).left(40)).isNull());   // truncated

    const QImage big = cachedArtworkImage(png(4000, 3000, Qt::green));
    ASSERT_FALSE(big.isNull());
    // The longer side is capped at 1024 with proportions kept: 3000 * 1024 / 4000 = 768.
    EXPECT_EQ(big.size(), QSize(1024, 768));
}
