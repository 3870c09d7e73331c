#include "library/ArtworkCache.h"

#include "platform/Log.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <list>

namespace ryvo {

namespace {

constexpr int kCountLimit = 500;
constexpr qint64 kCostLimit = 50LL * 1024 * 1024;   // bytes of source data
// Decoded pixels dwarf the source bytes (a 1024-pixel cover is 4 MB decoded, a tenth of that as a
// file): a scroll through a large library would otherwise keep 500 full covers, up to 2 GB.
constexpr qint64 kDecodedLimit = 128LL * 1024 * 1024;

struct Entry {
    QByteArray data;   // implicitly shared with the record that holds it
    QImage image;
};

// Least-recently-used cache: the front of the list is the newest entry.
struct Cache {
    QMutex mutex;
    std::list<Entry> entries;
    QMultiHash<size_t, std::list<Entry>::iterator> index;
    qint64 cost = 0;
    qint64 decodedBytes = 0;
    int decodes = 0;
    QSet<size_t> reportedFailures;

    void evict() {
        while (!entries.empty() &&
               (int(entries.size()) > kCountLimit || cost > kCostLimit || decodedBytes > kDecodedLimit)) {
            auto last = std::prev(entries.end());
            index.remove(qHash(last->data), last);
            cost -= last->data.size();
            decodedBytes -= last->image.sizeInBytes();
            entries.erase(last);
        }
    }
};

Cache& cache() {
    static Cache* c = new Cache;
    return *c;
}

} // namespace

QImage decodeArtworkImage(const QByteArray& data) {
    if (data.isEmpty()) return {};
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxArtworkSide || size.height() > kMaxArtworkSide))
        reader.setScaledSize(size.scaled(kMaxArtworkSide, kMaxArtworkSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) return {};
    // Device RGB with premultiplied alpha: the form the views draw fastest.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage cachedArtworkImage(const QByteArray& data) {
    auto& c = cache();
    const size_t key = qHash(data);
    {
        QMutexLocker lock(&c.mutex);
        for (auto it = c.index.constFind(key); it != c.index.constEnd() && it.key() == key; ++it) {
            if (it.value()->data == data) {
                c.entries.splice(c.entries.begin(), c.entries, it.value());
                return it.value()->image;
            }
        }
    }
    QImage image = decodeArtworkImage(data);
    QMutexLocker lock(&c.mutex);
    ++c.decodes;
    if (image.isNull()) {
        // Not cached, so the next call decodes again; reported once per distinct artwork.
        if (!c.reportedFailures.contains(key)) {
            c.reportedFailures.insert(key);
            logLine(QStringLiteral("⚠️ Artwork could not be decoded (%1 bytes); showing no cover").arg(data.size()));
        }
        return {};
    }
    c.entries.push_front({data, image});
    c.index.insert(key, c.entries.begin());
    c.cost += data.size();
    c.decodedBytes += image.sizeInBytes();
    c.evict();
    return image;
}

ArtworkCacheStats artworkCacheStats() {
    auto& c = cache();
    QMutexLocker lock(&c.mutex);
    return {int(c.entries.size()), c.cost, c.decodes, c.decodedBytes};
}

void clearArtworkCache() {
    auto& c = cache();
    QMutexLocker lock(&c.mutex);
    c.entries.clear();
    c.index.clear();
    c.cost = 0;
    c.decodedBytes = 0;
}

} // namespace ryvo
