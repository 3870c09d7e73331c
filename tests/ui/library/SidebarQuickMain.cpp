// Runs the Qt Quick tests of the library sidebar against the real main window state: a real
// store in a private home with forty generated tracks and two playlists, and an engine rendering
// offline. The QML sees the window's state as `mainWindow` and this fixture as `library`, which
// reads back what the store really holds.
#include "engine/DJEngine.h"
#include "library/LibraryManager.h"
#include "library/ModelStore.h"
#include "library/PlaylistManager.h"
#include "platform/Log.h"
#include "support/TestEnv.h"
#include "ui/components/ArtworkImageProvider.h"
#include "ui/shell/TeskMainViewModel.h"

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(RyvoPlugin)

using namespace ryvo;

class SidebarLibraryFixture : public QObject {
    Q_OBJECT
public:
    static constexpr int kTracks = 40;

    SidebarLibraryFixture() {
        QString error;
        m_container = ModelContainer::open(m_home.file(QStringLiteral("default.store")), &error);
        Q_ASSERT(m_container);
        m_engine = std::make_unique<DJEngine>(std::make_unique<audio::OfflineOutput>(44100, 512));
        m_view = std::make_unique<TeskMainViewModel>(*m_engine, *m_container, [] {
            return std::make_unique<LibraryManager>(TrackAnalysisServices{});
        });
        addMissingTracks();
        m_view->handleAppear();
        test::pumpUntil([this] { return !m_view->isReadingLibrary(); });
        m_view->playlistManager().createPlaylist(QStringLiteral("Warm-up"));
        m_view->playlistManager().createPlaylist(QStringLiteral("Peak Time"));
        reset();
    }
    ~SidebarLibraryFixture() override {
        m_view.reset();
        m_engine.reset();
        m_container.reset();
    }
    TeskMainViewModel* view() { return m_view.get(); }

    // Generated track n: "Track nn" (1-based), raw tempo 100 + n, smartBPM 100.9 + n, every
    // third in 6/8, artists and genres in turn.
    void addMissingTracks() {
        static const char* genres[] = {"House", "Techno", "Trance", "Deep House"};
        static const char* artists[] = {"Aurora Lane", "Kilo Vega", "Mirror Coast", "Neon Avenue", "Orbit Nine"};
        for (int i = 0; i < kTracks; ++i) {
            if (!trackId(i).isEmpty()) continue;
            auto t = Track::make();
            t->setTitle(QStringLiteral("Track %1").arg(i + 1, 2, 10, QLatin1Char('0')));
            t->setArtist(QString::fromLatin1(artists[i % 5]));
            t->setGenre(QString::fromLatin1(genres[i % 4]));
            t->setBpm(100 + i);
            t->setSmartBPM(100 + i + 0.9);
            t->setCamelotKey(QStringLiteral("%1A").arg(i % 12 + 1));
            if (i % 3 == 0) t->setTimeSignature(QStringLiteral("6/8"));
            t->setDuration(200);
            t->setCueOut(190);
            m_container->mainContext().insert(t);
        }
        m_container->mainContext().save();
    }

    // Every track back to its generated title, "Warm-up" holding tracks 1 to 5 and "Peak Time"
    // tracks 6 to 8, nothing browsed, no message: each test starts from the same library.
    Q_INVOKABLE void reset() {
        addMissingTracks();
        m_view->setSelectedPlaylist(nullptr);
        // Playlists a test renamed, deleted or made go back to the two.
        QStringList kept;
        for (const PlaylistPtr& p : m_container->mainContext().fetchPlaylists()) {
            if ((p->name() == QStringLiteral("Warm-up") || p->name() == QStringLiteral("Peak Time")) && !kept.contains(p->name()))
                kept << p->name();
            else
                m_view->playlistManager().deletePlaylist(p);
        }
        for (const QString& name : {QStringLiteral("Warm-up"), QStringLiteral("Peak Time")})
            if (!kept.contains(name)) m_view->playlistManager().createPlaylist(name);
        for (const TrackPtr& t : m_container->mainContext().fetchTracks()) {
            t->setTitle(QStringLiteral("Track %1").arg(int(t->bpm()) - 99, 2, 10, QLatin1Char('0')));
            t->setIsAnalyzing(false);
        }
        for (const PlaylistPtr& p : m_container->mainContext().fetchPlaylists()) {
            QVector<QUuid> ids;
            const int from = p->name() == QStringLiteral("Warm-up") ? 0 : 5;
            const int to = p->name() == QStringLiteral("Warm-up") ? 5 : 8;
            for (int n = from; n < to; ++n) ids << QUuid(trackId(n));
            p->setTrackIDs(ids);
        }
        m_container->mainContext().save();
        m_view->dismissMessage();
        settle();
        m_log.clear();
    }
    // The window has read the store again (the sidebar follows on the next turn).
    Q_INVOKABLE void settle() {
        test::pumpEvents();
        test::pumpUntil([this] { return !m_view->isReadingLibrary(); });
        test::pumpEvents();
    }
    // The id of the generated track number `n` (0-based; its raw tempo is 100 + n).
    Q_INVOKABLE QString trackId(int n) const {
        for (const TrackPtr& t : m_container->mainContext().fetchTracks())
            if (int(t->bpm()) == 100 + n && !t->isDeleted()) return t->id().toString(QUuid::WithoutBraces).toUpper();
        return {};
    }
    Q_INVOKABLE void setAnalyzing(int n, bool analyzing) {
        const TrackPtr t = m_container->mainContext().track(QUuid(trackId(n)));
        t->setIsAnalyzing(analyzing);
        m_container->mainContext().save();
        settle();
    }
    Q_INVOKABLE QString playlistId(const QString& name) const {
        for (const PlaylistPtr& p : m_view->playlists())
            if (p->name() == name) return p->id().toString(QUuid::WithoutBraces).toUpper();
        return {};
    }
    // The titles the store file holds for a playlist, in the playlist's order.
    Q_INVOKABLE QStringList storedPlaylist(const QString& name) const {
        auto context = m_container->newBackgroundContext();
        QStringList out;
        for (const PlaylistPtr& p : context->fetchPlaylists())
            if (p->name() == name)
                for (const TrackPtr& t : context->tracks(p->trackIDs())) out << t->title();
        return out;
    }
    // The names of the playlists the store file holds, sorted.
    Q_INVOKABLE QStringList storedPlaylistNames() const {
        QStringList out;
        for (const PlaylistPtr& p : m_container->newBackgroundContext()->fetchPlaylists()) out << p->name();
        out.sort();
        return out;
    }
    Q_INVOKABLE void createPlaylist(const QString& name) { m_view->playlistManager().createPlaylist(name); }
    Q_INVOKABLE int storedTrackCount() const { return m_container->newBackgroundContext()->trackCount(); }
    Q_INVOKABLE bool logged(const QString& fragment) const { return m_log.contains(fragment); }

private:
    test::TempHome m_home;
    LogCapture m_log;
    std::unique_ptr<ModelContainer> m_container;
    std::unique_ptr<DJEngine> m_engine;
    std::unique_ptr<TeskMainViewModel> m_view;
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/"));
        if (!m_library) m_library = std::make_unique<SidebarLibraryFixture>();
        TeskMainViewModel* view = m_library->view();
        engine->addImageProvider(QStringLiteral("artwork"),
                                 new ArtworkImageProvider([view](const QString& id) { return view->artworkOf(id); }));
        engine->rootContext()->setContextProperty(QStringLiteral("mainWindow"), view);
        engine->rootContext()->setContextProperty(QStringLiteral("library"), m_library.get());
    }
    void cleanupTestCase() { m_library.reset(); }

private:
    std::unique_ptr<SidebarLibraryFixture> m_library;
};

QUICK_TEST_MAIN_WITH_SETUP(ryvo_library_sidebar_quick, Setup)

#include "SidebarQuickMain.moc"
