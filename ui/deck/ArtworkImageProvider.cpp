/*
 * Serves a cover in three steps: lookup of the bytes, decoding through the shared cache, then
 * scaling on the calling thread.
 */
#include "ui/deck/ArtworkImageProvider.h"

#include "library/ArtworkCache.h"

#include <QCoreApplication>
#include <QThread>

namespace ryvo {

ArtworkImageProvider::ArtworkImageProvider(LookupFn lookup)
    : QQuickImageProvider(QQuickImageProvider::Image), m_lookup(std::move(lookup)) {}

QImage ArtworkImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    QByteArray bytes;
    // Track records belong to the GUI thread: the bytes are fetched there.
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        bytes = m_lookup(id);
    } else {
        // Waits until the lookup has run, so the captured references stay valid. Blocking like
        // this on the GUI thread itself would deadlock, hence the direct branch.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { bytes = m_lookup(id); }, Qt::BlockingQueuedConnection);
    }
    QImage image = bytes.isEmpty() ? QImage() : cachedArtworkImage(bytes);
    if (size) *size = image.size();
    // Expanding covers the requested box: 600x300 asked for at 100x100 becomes 200x100.
    if (!image.isNull() && requestedSize.isValid() && !requestedSize.isEmpty())
        image = image.scaled(requestedSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return image;
}

} // namespace ryvo
