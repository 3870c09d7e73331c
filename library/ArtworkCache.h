// Decoded cover images, shared by every view. One process-wide cache keyed by the artwork bytes:
// a hit compares the bytes too, so two artworks whose hashes collide never show each other's image.
// Thread-safe.
#pragma once

#include <QByteArray>
#include <QImage>

namespace ryvo {

// The image for these bytes (decoded once, then cached), or a null image when they are no image.
QImage cachedArtworkImage(const QByteArray& data);
// A fresh decode without the cache. Large images are scaled down on decode (longest side at most
// kMaxArtworkSide pixels), so a huge embedded picture never costs more memory than a cover needs.
QImage decodeArtworkImage(const QByteArray& data);

constexpr int kMaxArtworkSide = 1024;

struct ArtworkCacheStats {
    int count = 0;
    qint64 totalCost = 0;
    int decodes = 0;   // decodes done through the cache since the process started
    qint64 decodedBytes = 0;   // pixels held; bounded far below what 500 full covers would take
};
ArtworkCacheStats artworkCacheStats();
void clearArtworkCache();

} // namespace ryvo
