// Runs the Qt Quick tests of the library sheets against the real main window state: a real store
// in a private home filled with generated tracks and two playlists, an engine rendering offline,
// and the user's genre list in the private user defaults. The QML sees the window's state as
// `mainWindow` and this fixture as `library`, which reads back what the store really holds.
#include "engine/DJEngine.h"
#include "library/CustomGenreManager.h"
#include "library/LibraryManager.h"
#include "library/ModelStore.h"
#include "library/PlaylistManager.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "support/TestEnv.h"
#include "ui/components/ArtworkImageProvider.h"
#include "ui/shell/TeskMainViewModel.h"

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

// Builds one fixture when the first QML engine is ready and hands the same objects to later
// engines, so the QML tests share a single store, and reset() is what brings it back to a known
// state between them. Edits go through the window state and the container's main context, while
// the stored... readers open a background context, so they report what was saved and not what an
// object in memory holds. The raw tempo, 120 to 125, serves as the identity of a generated track:
// reset() and trackId() both find tracks by it, so tests may change title, artist, genre and smart
// tempo but not the raw tempo.
Q_IMPORT_QML_PLUGIN(RyvoPlugin)

using namespace ryvo;

class SheetsLibrary : public QObject {
    Q_OBJECT
public:
    // The order matters: the window state takes references to the engine and the container, so
    // both exist before it, and the genre manager is handed over before handleAppear() runs.
    SheetsLibrary() {
        QString error;
        m_container = ModelContainer::open(m_home.file(QStringLiteral("default.store")), &error);
        Q_ASSERT(m_container);
        m_engine = std::make_unique<DJEngine>(std::make_unique<audio::OfflineOutput>(44100, 512));
        // The library manager comes from a factory and gets empty analysis services, so no
        // analyser is supplied to it here.
        m_view = std::make_unique<TeskMainViewModel>(*m_engine, *m_container, [] {
            return std::make_unique<LibraryManager>(TrackAnalysisServices{});
        });
        m_genres = std::make_unique<CustomGenreManager>(m_home.defaults());
        m_view->setGenreManager(m_genres.get());
        static const char* genres[] = {"House", "Techno", "Trance"};
        static const char* artists[] = {"Aurora Lane", "Kilo Vega", "Mirror Coast"};
        // Artist and genre repeat every three tracks while title, tempo and key are unique. For i
        // = 4 the track is "Track 5" by Kilo Vega, Techno, 124 BPM, key 5A.
        for (int i = 0; i < 6; ++i) {
            auto t = Track::make();
            t->setTitle(QStringLiteral("Track %1").arg(i + 1));
            t->setArtist(QString::fromLatin1(artists[i % 3]));
            t->setGenre(QString::fromLatin1(genres[i % 3]));
            t->setBpm(120 + i);
            t->setSmartBPM(120 + i);
            t->setCamelotKey(QStringLiteral("%1A").arg(i + 1));
            t->setDuration(200);
            t->setCueOut(190);
            m_container->mainContext().insert(t);
        }
        // Saved before the window appears, so the six tracks are already in the store when the
        // window state starts up.
        m_container->mainContext().save();
        m_view->handleAppear();
        test::pumpEvents();
        m_view->playlistManager().createPlaylist(QStringLiteral("Warm-up"));
        m_view->playlistManager().createPlaylist(QStringLiteral("Peak Time"));
        test::pumpEvents();
    }
    ~SheetsLibrary() override {
        // The window state goes first because it refers to the engine, the container and the genre
        // manager. Left to member order, m_genres would be destroyed first, while the window state
        // still held its raw pointer.
        m_view.reset();
        m_engine.reset();
        m_container.reset();
    }
    TeskMainViewModel* view() { return m_view.get(); }

    // Every track back to its generated title, artist and genre, playlists empty, no genres of
    // the user's own, no message: each test starts from the same library.
    Q_INVOKABLE void reset() {
        static const char* genres[] = {"House", "Techno", "Trance"};
        static const char* artists[] = {"Aurora Lane", "Kilo Vega", "Mirror Coast"};
        for (const TrackPtr& t : m_container->mainContext().fetchTracks()) {
            // Recovers the loop index of the constructor from the raw tempo: 124 gives 4, so
            // "Track 5", Kilo Vega and Techno again. The title would not do, since a test may have
            // changed it.
            const int i = int(t->bpm()) - 120;
            t->setTitle(QStringLiteral("Track %1").arg(i + 1));
            t->setArtist(QString::fromLatin1(artists[i % 3]));
            t->setGenre(QString::fromLatin1(genres[i % 3]));
            t->setSmartBPM(t->bpm());
        }
        for (const PlaylistPtr& p : m_container->mainContext().fetchPlaylists()) p->setTrackIDs({});
        m_container->mainContext().save();
        // Emptying the stored list is not enough, as the manager keeps its own; loading afterwards
        // makes it take over the empty one.
        m_home.defaults().set(CustomGenreManager::cacheKey, QStringList());
        m_genres->loadCustomGenres();
        m_view->dismissMessage();
        test::pumpEvents();
        // A library read may still be under way after the save, so wait for it to end; otherwise
        // it could run on into the next test.
        test::pumpUntil([this] { return !m_view->isReadingLibrary(); });
        // Cleared last, so that lines written by the reset itself cannot satisfy a later logged()
        // check.
        m_log.clear();
    }
    // The id of the generated track number `n` (0-based; its raw tempo is 120 + n).
    Q_INVOKABLE QString trackId(int n) const {
        // Reads the main context, not the store file, and gives an empty string when no track has
        // that tempo.
        for (const TrackPtr& t : m_container->mainContext().fetchTracks())
            if (int(t->bpm()) == 120 + n) return t->id().toString(QUuid::WithoutBraces);
        return {};
    }
    // Looks in the window's own list, so a playlist is found once the window shows it. With equal
    // names the first one wins.
    Q_INVOKABLE QString playlistId(const QString& name) const {
        for (const PlaylistPtr& p : m_view->playlists())
            if (p->name() == name) return p->id().toString(QUuid::WithoutBraces);
        return {};
    }
    // What the store file holds, read through a context of its own.
    Q_INVOKABLE QString storedGenre(const QString& id) const { return stored(id, [](const Track& t) { return t.genre(); }); }
    Q_INVOKABLE QString storedTitle(const QString& id) const { return stored(id, [](const Track& t) { return t.title(); }); }
    Q_INVOKABLE QString storedArtist(const QString& id) const { return stored(id, [](const Track& t) { return t.artist(); }); }
    // A missing playlist gives -1, which keeps it apart from an existing one with no tracks, which
    // gives 0.
    Q_INVOKABLE int storedPlaylistSize(const QString& name) const {
        auto context = m_container->newBackgroundContext();
        for (const PlaylistPtr& p : context->fetchPlaylists())
            if (p->name() == name) return int(p->trackIDs().size());
        return -1;
    }
    Q_INVOKABLE QStringList customGenres() const { return m_genres->customGenres(); }
    Q_INVOKABLE bool logged(const QString& fragment) const { return m_log.contains(fragment); }

private:
    // A new context for each call keeps objects already loaded elsewhere out of the answer. An
    // unknown id gives "<missing>", which a test can tell from a field that is really empty.
    QString stored(const QString& id, const std::function<QString(const Track&)>& field) const {
        auto context = m_container->newBackgroundContext();
        const TrackPtr t = context->track(QUuid(id));
        return t ? field(*t) : QStringLiteral("<missing>");
    }

    // Declared first and so destroyed last: the store file and the user defaults live in this home
    // and are used by the members below.
    test::TempHome m_home;
    LogCapture m_log;
    std::unique_ptr<ModelContainer> m_container;
    std::unique_ptr<DJEngine> m_engine;
    std::unique_ptr<TeskMainViewModel> m_view;
    std::unique_ptr<CustomGenreManager> m_genres;
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    // Qt Quick Test calls this for each engine it creates, so the import path, image provider and
    // context properties are set every time, but the library is made just once.
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/"));
        if (!m_library) m_library = std::make_unique<SheetsLibrary>();
        TeskMainViewModel* view = m_library->view();
        // The engine takes ownership of the provider. The lambda keeps a plain pointer to the
        // window state, which stays valid until cleanupTestCase() drops the library.
        engine->addImageProvider(QStringLiteral("artwork"),
                                 new ArtworkImageProvider([view](const QString& id) { return view->artworkOf(id); }));
        engine->rootContext()->setContextProperty(QStringLiteral("mainWindow"), view);
        engine->rootContext()->setContextProperty(QStringLiteral("library"), m_library.get());
    }
    // Takes the library down when the tests have finished, while the application object still
    // exists, instead of leaving it to the destruction of Setup.
    void cleanupTestCase() { m_library.reset(); }

private:
    std::unique_ptr<SheetsLibrary> m_library;
};

QUICK_TEST_MAIN_WITH_SETUP(ryvo_library_sheets_quick, Setup)

#include "SheetsQuickMain.moc"
