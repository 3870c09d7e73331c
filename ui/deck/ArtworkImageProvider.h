// Cover images for the views, as "image://artwork/<track id>": the track's artwork bytes through
// the shared artwork cache (decoded once), looked up by id with the given function. Qt Quick asks
// from its image threads; the lookup hands over a copy of the bytes taken on the GUI thread.
#pragma once

#include <QByteArray>
#include <QQuickImageProvider>

#include <functional>

namespace ryvo {

class ArtworkImageProvider : public QQuickImageProvider {
public:
    // `lookup` runs on the GUI thread: the artwork bytes of the track with that id, or empty.
    using LookupFn = std::function<QByteArray(const QString& trackId)>;
    explicit ArtworkImageProvider(LookupFn lookup);

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    LookupFn m_lookup;
};

} // namespace ryvo
