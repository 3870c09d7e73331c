#include "ui/components/ArtworkImageProvider.h"

#include "library/ArtworkCache.h"
#include "platform/MainThread.h"

#include <QMutex>
#include <QThreadPool>

namespace ryvo {

struct ArtworkImageProvider::State {
    LookupFn lookup;
    bool alive = true;   // GUI thread only
    QThreadPool pool;    // decodes; never captured by its own jobs, so it is never destroyed on one
};

namespace {

class ArtworkImageResponse;

// The way back to a response that Qt may delete at any time (a cancelled request).
struct Delivery {
    QMutex mutex;
    ArtworkImageResponse* target = nullptr;
};

class ArtworkImageResponse : public QQuickImageResponse {
public:
    ArtworkImageResponse() : m_delivery(std::make_shared<Delivery>()) { m_delivery->target = this; }
    ~ArtworkImageResponse() override {
        QMutexLocker lock(&m_delivery->mutex);
        m_delivery->target = nullptr;
    }
    const std::shared_ptr<Delivery>& delivery() const { return m_delivery; }

    QQuickTextureFactory* textureFactory() const override {
        return m_image.isNull() ? nullptr : QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override { return m_error; }

    // Any thread: hands the result to the response on its own thread, unless it is gone.
    static void deliver(const std::shared_ptr<Delivery>& d, QImage image, QString error) {
        QMutexLocker lock(&d->mutex);
        if (!d->target) return;
        ArtworkImageResponse* target = d->target;
        // A call posted to the response's thread; Qt discards it if the response is deleted first.
        QMetaObject::invokeMethod(
            target,
            [target, image = std::move(image), error = std::move(error)] {
                target->m_image = image;
                target->m_error = error;
                Q_EMIT target->finished();
            },
            Qt::QueuedConnection);
    }
    static bool wanted(const std::shared_ptr<Delivery>& d) {
        QMutexLocker lock(&d->mutex);
        return d->target != nullptr;
    }

private:
    std::shared_ptr<Delivery> m_delivery;
    QImage m_image;
    QString m_error;
};

} // namespace

ArtworkImageProvider::ArtworkImageProvider(LookupFn lookup) : m_state(std::make_shared<State>()) {
    m_state->lookup = std::move(lookup);
    // Two decodes at a time keep a fast scroll from taking every core from the analysis.
    m_state->pool.setMaxThreadCount(2);
}

ArtworkImageProvider::~ArtworkImageProvider() { m_state->alive = false; }

QQuickImageResponse* ArtworkImageProvider::requestImageResponse(const QString& id, const QSize& requestedSize) {
    auto* response = new ArtworkImageResponse;
    std::shared_ptr<Delivery> delivery = response->delivery();
    mainthread::post([state = m_state, delivery, id, requestedSize] {
        if (!state->alive) return;
        if (!ArtworkImageResponse::wanted(delivery)) return;   // cancelled: no lookup, no decode
        const QByteArray bytes = state->lookup(id);
        if (bytes.isEmpty()) {
            ArtworkImageResponse::deliver(delivery, {}, QStringLiteral("No artwork for ") + id);
            return;
        }
        state->pool.start([delivery, bytes, requestedSize] {
            if (!ArtworkImageResponse::wanted(delivery)) return;
            QImage image = cachedArtworkImage(bytes);
            if (image.isNull()) {
                ArtworkImageResponse::deliver(delivery, {}, QStringLiteral("The artwork is no image"));
                return;
            }
            if (requestedSize.isValid() && !requestedSize.isEmpty())
                image = image.scaled(requestedSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            ArtworkImageResponse::deliver(delivery, std::move(image), {});
        });
    });
    return response;
}

} // namespace ryvo
