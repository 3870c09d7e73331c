// Cover images for the views, as "image://artwork/<track id>": the track's artwork bytes through
// the shared artwork cache (decoded once), looked up by id with the given function.
//
// Nothing blocks and nothing decodes on the GUI thread: Qt Quick asks from its image thread, the
// lookup runs later on the GUI thread (track records belong to it) and only copies the bytes, and
// the decode and scaling run on the provider's own small pool. A row scrolled away before its turn
// costs no lookup and no decode. An id without artwork, or bytes that are no image, end in an error
// (the views show their placeholder).
#pragma once

#include <QByteArray>
#include <QQuickAsyncImageProvider>

#include <functional>
#include <memory>

namespace ryvo {

class ArtworkImageProvider : public QQuickAsyncImageProvider {
public:
    // `lookup` runs on the GUI thread: the artwork bytes of the track with that id, or empty.
    using LookupFn = std::function<QByteArray(const QString& trackId)>;
    // Made and destroyed on the GUI thread (as the QML engine does); `lookup` is not called after
    // the provider is gone.
    explicit ArtworkImageProvider(LookupFn lookup);
    ~ArtworkImageProvider() override;

    // Any thread. The image is scaled to fill `requestedSize` (aspect kept, overflow for the
    // view to crop) when that size is given.
    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace ryvo
