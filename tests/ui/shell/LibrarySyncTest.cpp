// The window's library synchronisation through its library read's worker: after every kind of
// store change (made the way imports and analyses make them, in a worker's context) the window and
// the engine hold the same library as a read afresh.
#include "MainWindowFixture.h"

#include <QSignalSpy>

using namespace ryvo;
using namespace ryvo::test;

namespace {

class LibrarySync : public MainWindowTest {
protected:
    // A change saved by a worker's context, as the import and the analyses save theirs.
    void inBackground(const std::function<void(ModelContext&)>& change) {
        auto bg = container->newBackgroundContext();
        change(*bg);
        ASSERT_TRUE(bg->save());
    }
    static TrackPtr track(const QString& title, double bpm) {
        auto t = Track::make();
        t->setTitle(title);
        t->setArtist(QStringLiteral("Artist"));
        t->setGenre(QStringLiteral("House"));
        t->setSmartBPM(bpm);
        t->setBpm(bpm);
        return t;
    }
    QVector<QUuid> freshLibrary() { return context().fetchTrackIds({}); }
};

} // namespace

TEST_F(LibrarySync, TheLibraryFollowsEveryKindOfChangeAFreshReadGives) {
    QVector<QUuid> stored;
    inBackground([&](ModelContext& bg) {
        for (int i = 0; i < 40; ++i) {
            auto t = track(QStringLiteral("Track %1").arg(i, 2, 10, QLatin1Char('0')), 100 + 2 * i);
            bg.insert(t);
            stored << t->id();
        }
    });
    appear();
    ASSERT_EQ(view->libraryIds(), freshLibrary());
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"new tracks between others in the tempo order",
         [&] {
             inBackground([&](ModelContext& bg) {
                 for (double bpm : {101.0, 115.0, 139.0, 300.0, 10.0}) bg.insert(track(QStringLiteral("New %1").arg(bpm), bpm));
             });
         }},
        {"tracks deleted",
         [&] {
             inBackground([&](ModelContext& bg) {
                 for (int i : {0, 7, 8, 39}) bg.remove(bg.track(stored[i]));
             });
         }},
        {"new tempos move tracks past others",
         [&] {
             inBackground([&](ModelContext& bg) {
                 bg.track(stored[1])->setSmartBPM(170);
                 bg.track(stored[30])->setSmartBPM(99);
                 bg.track(stored[12])->setSmartBPM(131);
             });
         }},
        {"every tempo reversed: most rows change places",
         [&] {
             inBackground([&](ModelContext& bg) {
                 for (const TrackPtr& t : bg.fetchTracks()) t->setSmartBPM(1000 - t->smartBPM());
             });
         }},
        {"a title changes",
         [&] { inBackground([&](ModelContext& bg) { bg.track(stored[25])->setTitle(QStringLiteral("Aardvark")); }); }},
        {"tracks of equal tempo arrive",
         [&] {
             inBackground([&](ModelContext& bg) {
                 bg.insert(track(QStringLiteral("Brand new"), 120));
                 bg.insert(track(QStringLiteral("Other"), 120));
             });
         }},
        {"an import into a playlist, back in the library's own order",
         [&] {
             auto crate = Playlist::make(QStringLiteral("Crate"));
             context().insert(crate);
             ASSERT_TRUE(context().save());
             QList<QUrl> files;
             for (int bpm : {96, 133, 142})
                 files << QUrl::fromLocalFile(makeWav(QStringLiteral("Crate/Imported %1bpm.wav").arg(bpm)));
             view->libraryManager()->importFiles(files, std::nullopt, crate->id());
             ASSERT_TRUE(settle());
             EXPECT_EQ(context().playlist(crate->id())->trackIDs().size(), 3);
         }},
    };
    for (const Step& step : steps) {
        step.change();
        // The window follows on later turns, through its library read.
        EXPECT_TRUE(pumpUntil([&] { return !view->isReadingLibrary() && view->libraryIds() == freshLibrary(); }))
            << step.name;
        pumpEvents();
        EXPECT_EQ(view->libraryIds(), freshLibrary()) << step.name;
        EXPECT_EQ(engine->libraryIds(), freshLibrary()) << step.name;
        // The window's records are the store's latest.
        const auto fresh = container->newBackgroundContext();
        for (const TrackPtr& t : view->tracks()) EXPECT_EQ(t->title(), fresh->track(t->id())->title()) << step.name;
    }
}

// Voice commands choose from the library the window shows (its order, the store's latest values,
// without what was deleted) and load the context's own record of the track they choose.
TEST_F(LibrarySync, RemoteCommandsChooseFromTheLibraryAsItIsNow) {
    TrackPtr slow, nearTrack, gone, retagged;
    inBackground([&](ModelContext& bg) {
        slow = track(QStringLiteral("Slow"), 120);
        nearTrack = track(QStringLiteral("Near"), 127);
        gone = track(QStringLiteral("Gone"), 128);   // the nearest while it exists
        retagged = track(QStringLiteral("Retagged"), 90);
        for (const TrackPtr& t : {slow, nearTrack, gone, retagged}) {
            if (t != retagged) t->setGenre(QStringLiteral("Techno"));
            bg.insert(t);
        }
        auto warmup = Playlist::make(QStringLiteral("Warmup"));
        warmup->setTrackIDs({nearTrack->id(), slow->id()});   // Slow comes first in the library's order
        bg.insert(warmup);
    });
    appear();
    view->deleteTrack(context().track(gone->id()));
    // A new genre and tempo saved elsewhere, as an analysis saves them, after the window's read.
    inBackground([&](ModelContext& bg) {
        bg.track(retagged->id())->setGenre(QStringLiteral("Techno"));
        bg.track(retagged->id())->setSmartBPM(128.4);
    });
    // The engine's snapshot of the library has the new values once the window read it again.
    ASSERT_TRUE(pumpUntil([&] {
        const auto& library = engine->selection().library;
        if (!library || view->isReadingLibrary()) return false;
        for (const selection::TrackRecord& r : library->records)
            if (r.id == retagged->id()) return r.bpm == 128.4;
        return false;
    }));

    const auto post = [](const QString& name, const QVariantMap& info) { NotificationCenter::defaultCenter().post(name, nullptr, info); };
    struct Case { const char* name; QVariantMap info; const char* line; QString loaded; } cases[] = {
        {"WemboPlayGenre", {{"genre", "techno"}, {"target_bpm", 128.0}}, "🔗 Wembo: Picking closest to 128 BPM: 'Retagged' (128 BPM, Techno)",
         "Retagged"},
        {"WemboGenreTransition", {{"genre", "techno"}, {"target_bpm", 127.2}},
         "🔗 Wembo: No track playing — picking closest to 127 BPM: 'Near' (127 BPM)", "Near"},
        {"WemboPlayPlaylist", {{"playlist", "warmup"}}, "🔗 Watch: Switching to playlist 'Warmup'", "Slow"},
    };
    for (const Case& c : cases) {
        log.clear();
        post(c.name, c.info);
        // A genre's search runs on a worker: its lines come once it has been answered.
        EXPECT_TRUE(pumpUntil([&] { return log.contains(c.line); })) << c.name << "\n" << log.lines().join('\n').toStdString();
        // The generated tracks have no audio: the load that fails names the track chosen.
        const QString failed = QStringLiteral("🔗 Remote load of '") + c.loaded + QStringLiteral("' failed");
        EXPECT_TRUE(pumpUntil([&] { return log.contains(failed); })) << c.name << "\n" << log.lines().join('\n').toStdString();
        EXPECT_FALSE(log.contains("'Gone'")) << c.name;
    }
}
