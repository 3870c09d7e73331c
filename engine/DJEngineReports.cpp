// What the engine tells its companions: the watch server's callbacks and status document, and
// the reports to the voice backend after each registration and when the library changes.
// GUI thread.
#include "engine/DJEngine.h"
#include "engine/RemoteControl.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"

#include <QJsonArray>
#include <cmath>

namespace ryvo {

namespace {
// The tracks each playlist shows on a watch.
constexpr int kWatchPlaylistTracks = 50;
} // namespace

void DJEngine::installWatchServerCallbacks(RyvoWatchServer& server) {
    QPointer<DJEngine> weak(this);
    server.onCommand = [weak](const QString& command, const QVariantMap& data) {
        if (weak && weak->m_wemboBridge->onCommand) weak->m_wemboBridge->onCommand(command, data);
    };
    server.onBiometricData = [weak](int hr, const QString& activity, const std::optional<QString>& workout, bool active) {
        if (weak) weak->handleWatchBiometrics(hr, activity, workout, active);
    };
    server.stateProvider = [weak](RyvoWatchServer::StatusAnswer answer) {
        if (weak) weak->answerWatchState(std::move(answer));
        else answer(QJsonObject());
    };
}

void DJEngine::startWatchServer() {
    installWatchServerCallbacks(m_watchServer);
    if (qEnvironmentVariableIsSet("RYVO_TEST")) {
        // Test processes run side by side: each listens on a free loopback port and announces
        // nothing, so none of them takes 8765 or shows up on the network.
        m_watchServer.setListenAddress(QHostAddress::LocalHost);
        m_watchServer.start(0);
        return;
    }
    m_watchServer.start(RyvoWatchServer::kDefaultPort);
    if (!m_watchServer.isRunning()) {
        // Announcing a port nobody listens on would send watches to a dead end (or to whatever
        // else holds it).
        logLine(QStringLiteral("🌐 Watch Server not started — port %1 is unavailable, so watches cannot connect")
                    .arg(RyvoWatchServer::kDefaultPort));
        return;
    }
    RyvoBonjourService::shared().startAdvertising(m_watchServer.port());
    logLine(QStringLiteral("🌐 Watch Server + Bonjour started — Watches can connect directly"));
}

// The status document in two steps: what the GUI thread holds is taken as the request comes
// (now playing, settings, the class, copies of the playlists' entries and of the cover as stored);
// the playlists' tracks read from the store and the cover made (unless one made before is kept),
// on a worker for the watches' requests. Both are work the GUI thread would otherwise do at every
// poll of every watch: a full-size cover decoded, a thousand listings read and written out.
struct DJEngine::WatchStatus {
    QJsonObject doc;
    QByteArray artwork;                    // the current track's cover as stored; empty: none
    std::optional<std::optional<QString>> keptCover;   // made from this artwork before (none inside: no image)
    std::optional<QJsonArray> playlists;   // already made (no snapshot: from the tracks themselves)
    QVector<remote::PlaylistEntries> entries;
    std::shared_ptr<const LibrarySnapshot> library;
    TrackListingReader read;

    bool done() const { return playlists && (artwork.isEmpty() || keptCover); }
    // Any thread.
    QJsonObject finish() const {
        QJsonObject out = doc;
        if (const std::optional<QString> made = keptCover ? *keptCover : remote::coverThumbnailBase64(artwork)) {
            QJsonObject now = out["now_playing"].toObject();
            now["album_art_base64"] = *made;
            out["now_playing"] = now;
        }
        out["playlists"] = playlists ? *playlists : playlistsOverSnapshot();
        return out;
    }
    // The watches' list: each playlist's first kWatchPlaylistTracks tracks in library order. Only
    // the tracks shown are read (a few hundred, where the playlists may hold the whole library);
    // the count is of the playlist's tracks in the library. The places come from the snapshot's
    // index, made with the library's read: what this costs is the playlists' tracks, however
    // large the library.
    QJsonArray playlistsOverSnapshot() const {
        const QVector<selection::TrackRecord>& records = library->records;
        const auto idAt = [&records](qsizetype i) { return records[i].id; };
        const QVector<QVector<qsizetype>> places = remote::playlistPlaces(entries, *library->places());
        QVector<QVector<qsizetype>> shown;
        shown.reserve(places.size());
        for (const QVector<qsizetype>& at : places) shown.push_back(at.first(std::min<qsizetype>(at.size(), kWatchPlaylistTracks)));
        QHash<QUuid, TrackListing> listings;
        if (std::optional<QVector<TrackListing>> rows = read(remote::placedIds(shown, idAt)))
            for (TrackListing& t : *rows) listings.insert(t.id, std::move(t));
        QJsonArray out;
        for (qsizetype k = 0; k < entries.size(); ++k) {
            QJsonArray list;
            qsizetype count = places[k].size();
            for (qsizetype i : shown[k]) {
                const auto it = listings.constFind(idAt(i));
                if (it == listings.constEnd()) {
                    --count;   // gone since the snapshot was read
                    continue;
                }
                list.append(remote::playlistTrackObject(it->title, it->artist, it->genre, it->smartBPM, it->duration));
            }
            out.append(QJsonObject{{"name", entries[k].name}, {"track_count", int(count)}, {"tracks", list}});
        }
        return out;
    }
};

DJEngine::WatchStatus DJEngine::watchStatus() const {
    WatchStatus s;
    QJsonObject now{{"track_title", "Not Playing"}, {"artist_name", ""}, {"genre", ""}, {"bpm", 0},
                    {"is_playing", m_isPlaying}, {"position", 0}, {"duration", 0},
                    {"is_dj_mode", m_mixingIntensity == MixingIntensity::djMix}};
    if (m_currentTrack) {
        const Track& t = *m_currentTrack;
        now["track_title"] = t.title();
        now["artist_name"] = t.artist();
        now["genre"] = t.genre();
        noteUnusableTempo(t);
        now["bpm"] = wholeBPM(t.smartBPM()).value_or(0);
        now["duration"] = std::isfinite(t.duration()) ? t.duration() : 0.0;
        if (const auto& art = t.artworkData(); art && !art->isEmpty()) {
            s.artwork = *art;
            s.keptCover = remote::keptCoverThumbnail(s.artwork);
        }
    }
    s.doc = QJsonObject{{"now_playing", now},
                        {"settings", remote::settingsObject(m_mixingIntensity, m_mixingMode, m_transitionTiming, m_masterVolume, m_isMuted)}};
    if (const auto& id = m_watchServer.classId()) {
        const GroupClass& c = m_watchServer.groupClass();
        s.doc["class"] = QJsonObject{{"class_id", *id},
                                     {"member_count", int(c.recentMembers(Clock::shared().now()).size())},
                                     {"average_hr", c.averageHR()},
                                     {"hr_zone", c.zone()}};
    }
    if (!m_selection.library || !m_trackListingReader) {
        s.playlists = remote::playlistObjects(m_selection.allPlaylists, playlistTracks(), kWatchPlaylistTracks);
    } else {
        s.entries = remote::playlistEntries(m_selection.allPlaylists);
        s.library = m_selection.library;
        s.read = m_trackListingReader;
    }
    return s;
}

QJsonObject DJEngine::watchState() const {
    return watchStatus().finish();
}

void DJEngine::answerWatchState(std::function<void(const QJsonObject&)> answer) {
    auto s = std::make_shared<const WatchStatus>(watchStatus());
    if (s->done()) {
        answer(s->finish());
        return;
    }
    runTask<QJsonObject>([s](const CancellationToken&) { return s->finish(); }, std::move(answer), this);
}

void DJEngine::bridgeDidConnect() {
    if (m_currentTrack) {
        logLine(QStringLiteral("🔗 WemboBridge connected — reporting current track: ") + m_currentTrack->title());
        m_wemboBridge->reportNowPlaying(makeTrackInfo(*m_currentTrack));
    }
    if (m_isPlaying) m_wemboBridge->startSession();
    reportGenres();
    NotificationCenter::defaultCenter().post(QStringLiteral("WemboBridgeConnected"));
}

void DJEngine::reportGenres() {
    if (librarySize() == 0) {
        logLine(QStringLiteral("🔗 Wembo: No genres to report (library empty or not loaded yet)"));
        return;
    }
    QJsonArray stats;
    if (const auto& snapshot = m_selection.library; snapshot && snapshot->genreStatistics) {
        stats = *snapshot->genreStatistics;
    } else if (snapshot) {
        // The snapshot holds each track's genre and tempo: no record is read for the counts.
        QVector<QPair<QString, double>> genreTempos;
        genreTempos.reserve(snapshot->size());
        for (const selection::TrackRecord& r : snapshot->records) genreTempos.push_back({r.genre, r.bpm});
        stats = remote::genreStatistics(genreTempos);
    } else {
        stats = remote::genreStatistics(m_selection.allTracks);
    }
    m_wemboBridge->reportAvailableGenres(stats.toVariantList());
}

// The library's tracks that some playlist lists, in library order.
QVector<TrackPtr> DJEngine::playlistTracks() const {
    if (!m_selection.library) return m_selection.allTracks;
    QSet<QUuid> listed;
    for (const PlaylistPtr& p : m_selection.allPlaylists)
        if (p)
            for (const QUuid& id : p->trackIDs()) listed.insert(id);
    return libraryTracks(&listed);
}

struct DJEngine::PlaylistReport {
    QVector<remote::PlaylistEntries> playlists;
    std::shared_ptr<const LibrarySnapshot> library;
    TrackListingReader read;

    std::optional<QVariantList> build() const {
        const QVector<QUuid> ids = library->ids();
        const QVector<QVector<qsizetype>> places = remote::playlistPlaces(playlists, *library->places());
        QHash<QUuid, TrackListing> listings;
        {
            std::optional<QVector<TrackListing>> rows = read(remote::placedIds(places, ids));
            if (!rows) return std::nullopt;
            listings.reserve(rows->size());
            for (TrackListing& t : *rows) listings.insert(t.id, std::move(t));
        }
        return remote::playlistObjects(playlists, places, ids, listings, -1).toVariantList();
    }
};

void DJEngine::setTrackListingReader(TrackListingReader reader) { m_trackListingReader = std::move(reader); }

void DJEngine::reportPlaylists(const QVector<PlaylistPtr>& playlists) {
    setAllPlaylists(playlists);
    if (m_selection.allPlaylists.isEmpty()) {
        logLine(QStringLiteral("🔗 Wembo: No playlists to report"));
        return;
    }
    if (!m_selection.library || !m_trackListingReader) {
        m_wemboBridge->reportAvailablePlaylists(remote::playlistObjects(m_selection.allPlaylists, playlistTracks(), -1).toVariantList());
        sendSettingsUpdate();
        return;
    }
    if (!m_wemboBridge->canSend()) {
        // Nothing would go out: the report is not built, only said to be skipped.
        m_wemboBridge->logPlaylistsSkipped(m_selection.allPlaylists.size());
        return;
    }
    auto report = std::make_shared<PlaylistReport>();
    report->playlists = remote::playlistEntries(m_selection.allPlaylists);
    report->library = m_selection.library;
    report->read = m_trackListingReader;
    m_playlistReports.push_back(std::move(report));
    if (m_playlistReports.size() == 1) buildPlaylistReport();
}

// One report at a time, so that they reach the bridge in the order they were asked for.
void DJEngine::buildPlaylistReport() {
    if (m_playlistReports.isEmpty()) return;
    std::shared_ptr<const PlaylistReport> report = m_playlistReports.front();
    runTask<std::optional<QVariantList>>([report](const CancellationToken&) { return report->build(); },
                                         [this](std::optional<QVariantList> built) {
                                             m_playlistReports.removeFirst();
                                             if (built) {
                                                 m_wemboBridge->reportAvailablePlaylists(*built);
                                                 sendSettingsUpdate();
                                             } else {
                                                 logLine(QStringLiteral("❌ Could not read the playlists' tracks for the voice backend"));
                                             }
                                             buildPlaylistReport();
                                         },
                                         this);
}

void DJEngine::sendSettingsUpdate() {
    const QJsonObject settings = remote::settingsObject(m_mixingIntensity, m_mixingMode, m_transitionTiming, m_masterVolume, m_isMuted);
    WemboBridge& bridge = *m_wemboBridge;
    if (!bridge.isEnabled() || !bridge.isConnected()) return;
    bridge.post(QStringLiteral("/ryvo/state"),
                {{"instance_id", bridge.instanceId()}, {"event_type", "settings_update"}, {"data", settings.toVariantMap()}});
}

} // namespace ryvo
