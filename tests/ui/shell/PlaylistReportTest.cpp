// The playlists the window reports to the voice backend, built on a worker from the store: each
// report holds what a report built from the window's own records holds, reports are sent in the
// order they were asked for, and the voice backend receives each.
#include "MainWindowFixture.h"
#include "support/VoicePeer.h"
#include "engine/RemoteControl.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QRegularExpression>

using namespace ryvo;
using namespace ryvo::test;

namespace {

class PlaylistReport : public MainWindowTest {
protected:
    VoicePeer backend;
    QVector<TrackPtr> library;   // in library order (ascending tempo)
    QUuid stranger = QUuid::createUuid();

    void SetUp() override {
        UserDefaults::standard().set("wemboURL", backend.url());
        MainWindowTest::SetUp();
        ASSERT_TRUE(pumpUntil([&] { return engine->wemboBridge().isConnected(); }, 5000));
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << log.lines().join('\n').toStdString() << std::endl;
        MainWindowTest::TearDown();
    }

    // 60 tracks whose listed fields all differ, without files (the report reads no audio).
    void makeLibrary() {
        for (int i = 0; i < 60; ++i) {
            TrackPtr t = addTrack(QStringLiteral("T%1").arg(i, 2, 10, QLatin1Char('0')), 100 + i * 0.6, false);
            t->setArtist(QStringLiteral("Artist %1").arg(i % 7));
            t->setGenre(i % 2 ? QStringLiteral("House") : QStringLiteral("Techno"));
            t->setDuration(i == 3 ? std::nan("") : 180 + i * 1.25);
            library << t;
        }
        ASSERT_TRUE(context().save());
    }
    PlaylistPtr addPlaylist(const QString& name, const QVector<QUuid>& ids) {
        auto p = Playlist::make(name);
        p->setTrackIDs(ids);
        context().insert(p);
        EXPECT_TRUE(context().save());
        return p;
    }
    QVector<QUuid> ids(const QVector<int>& which) const {
        QVector<QUuid> out;
        for (int i : which) out << (i < 0 ? stranger : library[i]->id());
        return out;
    }

    // The playlist reports the backend received, in arrival order (several requests travel at
    // once, so that need not be the order sent; the bridge's log lines tell that).
    QVector<QVariantList> reports() const {
        QVector<QVariantList> out;
        for (const QJsonObject& e : backend.events("available_playlists"))
            out << e.value("data").toObject().value("playlists").toArray().toVariantList();
        return out;
    }
    // The playlist counts of the reports sent, in the order sent.
    QStringList sentCounts() const {
        QStringList out;
        static const QRegularExpression line("WemboBridge: Reported (\\d+) playlists to backend");
        for (const QString& l : log.lines())
            if (const auto m = line.match(l); m.hasMatch()) out << m.captured(1);
        return out;
    }
    // The report as built from the window's records (its library in library order).
    QVariantList fromRecords(const QVector<PlaylistPtr>& playlists, int maxTracks = -1) const {
        return remote::playlistObjects(playlists, view->tracks(), maxTracks).toVariantList();
    }
    bool reportsSent() {
        return pumpUntil([&] {
            return engine->playlistReportsPending() == 0 && !view->isReadingLibrary() && engine->wemboBridge().pendingRequests() == 0;
        }, 10000);
    }
};

// A backend address where nothing listens.
class UnsentPlaylistReport : public MainWindowTest {
protected:
    void SetUp() override {
        UserDefaults::standard().set("wemboURL", QStringLiteral("http://127.0.0.1:1"));
        MainWindowTest::SetUp();
    }
};

} // namespace

TEST_F(PlaylistReport, ReportsHoldWhatTheRecordsHoldAndArriveInTheOrderAskedFor) {
    makeLibrary();
    QVector<int> reversed;
    for (int i = 54; i >= 0; --i) reversed << i;
    reversed << 9 << -1 << 9;   // a track named twice, a track not in the library
    addPlaylist(QStringLiteral("Big"), ids(reversed));
    addPlaylist(QStringLiteral("Small"), ids({40, -1, 3, 21}));
    addPlaylist(QStringLiteral("Empty"), {});
    appear();
    ASSERT_TRUE(reportsSent());
    ASSERT_FALSE(reports().isEmpty());
    ASSERT_EQ(view->playlists().size(), 3);
    EXPECT_TRUE(reports().contains(fromRecords(view->playlists())));
    EXPECT_EQ(fromRecords(view->playlists()).value(0).toMap().value("tracks").toList().size(), 55);
    // The watches see the first 50 of each, resolved from the window's records.
    EXPECT_EQ(engine->watchState()["playlists"].toArray(), remote::playlistObjects(view->playlists(), view->tracks(), 50));

    // A deleted track, a renamed one and a new playlist: the report that follows sees them all.
    view->deleteTrack(library[20]);
    library[21]->setTitle(QStringLiteral("Renamed"));
    ASSERT_TRUE(context().save());
    addPlaylist(QStringLiteral("Added"), ids({20, 21, 59}));
    const qsizetype before = reports().size();
    ASSERT_TRUE(pumpUntil([&] { return reports().size() > before; }, 10000));
    ASSERT_TRUE(reportsSent());
    ASSERT_EQ(view->playlists().size(), 4);
    EXPECT_TRUE(reports().contains(fromRecords(view->playlists())));
    EXPECT_TRUE(fromRecords(view->playlists()).value(0).toMap().value("tracks").toList().contains(
        QVariantMap{{"title", "Renamed"}, {"artist", "Artist 0"}, {"genre", "House"}, {"bpm", 112}, {"duration", 180 + 21 * 1.25}}));
    EXPECT_EQ(engine->watchState()["playlists"].toArray(), remote::playlistObjects(view->playlists(), view->tracks(), 50));

    // Three reports asked for at once go out in that order, each as its own playlists were.
    const QVector<PlaylistPtr> all = view->playlists();
    const QVector<QVector<PlaylistPtr>> asked{{all[1]}, {all[3], all[2]}, all};
    const qsizetype sent = reports().size();
    log.clear();
    for (const QVector<PlaylistPtr>& playlists : asked) engine->reportPlaylists(playlists);
    EXPECT_EQ(engine->playlistReportsPending(), 3);
    ASSERT_TRUE(reportsSent());
    ASSERT_EQ(reports().size(), sent + 3);
    EXPECT_EQ(sentCounts(), (QStringList{"1", "2", "4"}));
    const QVector<QVariantList> received = reports().mid(sent);
    for (qsizetype k = 0; k < asked.size(); ++k) EXPECT_TRUE(received.contains(fromRecords(asked[k]))) << k;
}

// Without a backend to send to, no report is built: the bridge says it skipped one, as before.
TEST_F(UnsentPlaylistReport, IsNotBuilt) {
    ASSERT_FALSE(engine->wemboBridge().isConnected());
    addTrack(QStringLiteral("A"), 120, false);
    auto p = Playlist::make(QStringLiteral("P"));
    p->setTrackIDs({QUuid::createUuid()});
    context().insert(p);
    ASSERT_TRUE(context().save());
    appear();
    log.clear();
    engine->reportPlaylists(view->playlists());
    EXPECT_EQ(engine->playlistReportsPending(), 0);
    EXPECT_TRUE(log.contains("🔗 WemboBridge: reportAvailablePlaylists skipped (enabled=true, connected=false, playlists=1)"));
}
