// Row and card covers through the artwork provider: asked from Qt Quick's image thread, the bytes
// are looked up on the GUI thread and the image comes back scaled; missing or broken artwork ends
// in an error; requests dropped early, and a provider gone with requests pending, cost nothing.
#include "library/ArtworkCache.h"
#include "support/Images.h"
#include "support/TestEnv.h"
#include "ui/components/ArtworkImageProvider.h"

#include <QCoreApplication>
#include <QApplication>
#include <QMutex>
#include <QQuickTextureFactory>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

namespace ryvo::test {
namespace {

struct Library {
    QHash<QString, QByteArray> artwork{{"wide", png(200, 100, QColor(200, 40, 90))}, {"none", {}}, {"broken", "not an image at all"}};
    std::atomic<int> lookups{0};
    std::atomic<bool> offGuiThread{false};

    ArtworkImageProvider::LookupFn lookup() {
        return [this](const QString& id) {
            ++lookups;
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) offGuiThread = true;
            return artwork.value(id);
        };
    }
};

struct Outcome {
    bool finished = false;
    QImage image;
    QString error;
};

// Collects a response's outcome on the response's own thread, then deletes it as Qt does.
void watch(QQuickImageResponse* response, QMutex* mutex, Outcome* out) {
    QObject::connect(response, &QQuickImageResponse::finished, response, [=] {
        std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
        QMutexLocker lock(mutex);
        out->finished = true;
        out->image = factory ? factory->image() : QImage();
        out->error = response->errorString();
        response->deleteLater();
    });
}

TEST(ArtworkImageProvider, CoversAskedFromAnImageThreadComeBackScaledOrAsErrors) {
    Library library;
    ArtworkImageProvider provider(library.lookup());
    // Qt Quick's image reader: a thread of its own with an event loop.
    QThread reader;
    reader.start();
    QObject onReader;
    onReader.moveToThread(&reader);

    const struct {
        const char* id;
        QSize requested;
        QSize expected;   // null: an error is expected
    } cases[] = {
        {"wide", QSize(64, 64), QSize(128, 64)},   // fills the square, the overflow left to the view's crop
        {"wide", QSize(), QSize(200, 100)},
        {"none", QSize(64, 64), QSize()},
        {"broken", QSize(64, 64), QSize()},
        {"unknown", QSize(64, 64), QSize()},
    };
    QMutex mutex;
    std::vector<Outcome> outcomes(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        QMetaObject::invokeMethod(
            &onReader,
            [&, i] {
                watch(provider.requestImageResponse(QString::fromLatin1(cases[i].id), cases[i].requested), &mutex,
                      &outcomes[i]);
            },
            Qt::BlockingQueuedConnection);
    }
    EXPECT_TRUE(pumpUntil([&] {
        QMutexLocker lock(&mutex);
        return std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.finished; });
    }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].id);
        QMutexLocker lock(&mutex);
        if (cases[i].expected.isValid()) {
            EXPECT_EQ(outcomes[i].image.size(), cases[i].expected);
            EXPECT_EQ(outcomes[i].image.pixelColor(10, 10), QColor(200, 40, 90));
            EXPECT_TRUE(outcomes[i].error.isEmpty());
        } else {
            EXPECT_TRUE(outcomes[i].image.isNull());
            EXPECT_FALSE(outcomes[i].error.isEmpty());
        }
    }
    EXPECT_FALSE(library.offGuiThread) << "track records are read on the GUI thread only";
    reader.quit();
    reader.wait();
}

TEST(ArtworkImageProvider, NothingIsDoneInsideTheRequestAndDroppedRequestsCostNoLookup) {
    Library library;
    auto provider = std::make_unique<ArtworkImageProvider>(library.lookup());
    QMutex mutex;
    Outcome kept;

    // Asked on the GUI thread, the request returns before any lookup or decode.
    QQuickImageResponse* response = provider->requestImageResponse(QStringLiteral("wide"), QSize(32, 32));
    watch(response, &mutex, &kept);
    EXPECT_EQ(library.lookups, 0);
    EXPECT_FALSE(kept.finished);

    // A row scrolled away: Qt deletes its response before the lookup's turn.
    delete provider->requestImageResponse(QStringLiteral("wide"), QSize(32, 32));
    EXPECT_TRUE(pumpUntil([&] {
        QMutexLocker lock(&mutex);
        return kept.finished;
    }));
    EXPECT_EQ(kept.image.size(), QSize(64, 32));
    EXPECT_EQ(library.lookups, 1);

    // The engine (and with it the provider) goes with requests pending: the lookup, which reads
    // the window's records, is never called afterwards.
    std::unique_ptr<QQuickImageResponse> pending(provider->requestImageResponse(QStringLiteral("wide"), QSize(32, 32)));
    provider.reset();
    pumpEvents();
    pumpEvents();
    EXPECT_EQ(library.lookups, 1);
}

} // namespace
} // namespace ryvo::test

// Texture factories need the GUI application object.
int main(int argc, char** argv) {
    qputenv("RYVO_TEST", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The ui library links Qt Widgets, which makes qApp a QApplication; run under the one the app runs under.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
