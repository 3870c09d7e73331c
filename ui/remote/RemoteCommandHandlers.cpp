/*
 * Carries out the commands that arrive as notifications: switching playlists, playing a genre and
 * mixing into one. Each notification goes through inTurn(), which holds it back while a genre
 * search is running, so commands take effect in the order they came. Genre commands share
 * searchGenre(): it gathers what the search needs, answer() finds and picks a record, on a worker
 * when there is a snapshot, and the handler's continuation then acts on the GUI thread.
 * playSelected() and mixInto() do the loading and use the serials in m_serial to drop loads that a
 * newer command has overtaken.
 */
#include "ui/remote/RemoteCommandHandlers.h"

#include "engine/RemoteControl.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "ui/remote/GenreResolution.h"

#include <QSet>
#include <cmath>

namespace ryvo {

namespace {

// A missing value or one of another type gives nothing. An empty string is still returned, so
// callers must deal with blank text themselves.
std::optional<QString> text(const Notification& n, const char* key) {
    const QVariant v = n.userInfo.value(QString::fromLatin1(key));
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

// A target the sender gave that is a tempo at all; anything else counts as no target.
std::optional<double> target(const Notification& n) {
    const auto t = remote::number(n.userInfo, QStringLiteral("target_bpm"));
    if (!t || !remote::isSaneTempo(*t)) return std::nullopt;
    return t;
}

// Cuts off the fraction rather than rounding, so 127.9 reads "127". Infinity and NaN have no
// integer value to convert to, hence the 0.
QString whole(double v) { return QString::number(std::isfinite(v) ? qint64(v) : 0); }

using Record = const selection::TrackRecord*;

// The candidate whose tempo is nearest the target; the earliest wins a tie.
Record nearest(const QVector<Record>& candidates, double t) {
    Record best = nullptr;
    double bestDistance = 0;
    for (Record c : candidates) {
        const double d = std::fabs(c->bpm - t);
        // Without the test for `best` the starting distance of 0 would beat every candidate. An
        // empty list gives null.
        if (!best || d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

// Keeps the candidates' order, which callers rely on when they take the first match.
QVector<Record> genreMatches(const QVector<Record>& candidates, const QString& genre) {
    // Tens of thousands of candidates share a few genres: each genre is compared once.
    genreresolution::GenreTest matched = genreresolution::genreContains(genre.toLower());
    QVector<Record> out;
    for (Record c : candidates)
        if (matched(c->genre)) out << c;
    return out;
}

} // namespace

// Every handler is wrapped by inTurn() with its own copy of the notification, because it may run
// long after the sender's call has returned. The tokens are kept so that the destructor can take
// the observers away again.
RemoteCommandHandlers::RemoteCommandHandlers(DJEngine& engine, Window window, QObject* parent)
    : QObject(parent), m_engine(engine), m_window(std::move(window)) {
    auto& center = NotificationCenter::defaultCenter();
    auto observe = [&](const char* name, void (RemoteCommandHandlers::*handler)(const Notification&)) {
        m_tokens << center.addObserver(
            QString::fromLatin1(name), [this, handler](const Notification& n) { inTurn([this, handler, n] { (this->*handler)(n); }); },
            this);
    };
    observe("WemboBridgeConnected", &RemoteCommandHandlers::handleBridgeConnected);
    observe("DJPlaylistContextChanged", &RemoteCommandHandlers::handlePlaylistContextChanged);
    observe("WemboPlayPlaylist", &RemoteCommandHandlers::handleBridgePlayPlaylist);
    observe("WemboPlayGenre", &RemoteCommandHandlers::handleBridgePlayGenre);
    observe("WemboGenreTransition", &RemoteCommandHandlers::handleBridgeGenreTransition);
}

// Stops new notifications first, then gives up the loads and the search still under way. Callbacks
// already on their way in playSelected() and mixInto() find their weak pointer null and do
// nothing.
RemoteCommandHandlers::~RemoteCommandHandlers() {
    for (auto t : m_tokens) NotificationCenter::defaultCenter().removeObserver(t);
    for (const TaskHandle& h : m_pendingMix) h.cancel();
    m_search.cancel();
}

// Holds back every kind of command, not just genre ones: a playlist switch that came after a genre
// request must not be carried out before it and then be undone by its answer.
void RemoteCommandHandlers::inTurn(std::function<void()> command) {
    if (m_searching) {
        m_waiting.push_back(std::move(command));
        return;
    }
    command();
}

void RemoteCommandHandlers::searchAnswered() {
    // A waiting command may start another search: the rest wait for that one in turn.
    while (!m_searching && !m_waiting.isEmpty()) m_waiting.takeFirst()();
}

void RemoteCommandHandlers::reportPlaylistsOnChange(const QVector<PlaylistPtr>& playlists) { m_engine.reportPlaylists(playlists); }

void RemoteCommandHandlers::handleBridgeConnected(const Notification&) {
    const QVector<PlaylistPtr>& playlists = m_window.playlists();
    logLine(QStringLiteral("🔗 WemboBridge connected — reporting %1 playlists").arg(playlists.size()));
    m_engine.reportPlaylists(playlists);
}

// Fills the library in one of two ways. With a snapshot, only the snapshot and the ids to leave
// out are fetched, and listSnapshot() makes the record list later. Otherwise records are made here
// from the window's tracks, which are also kept by id for trackFor().
void RemoteCommandHandlers::readLibrary(Library& library) const {
    // Both functions are needed: a record from a snapshot can only be turned back into a track
    // through m_window.track.
    if (m_window.snapshot && m_window.track) {
        library.snapshot = m_window.snapshot();
        if (m_window.leftOut) library.leftOut = m_window.leftOut();
        return;
    }
    const QVector<TrackPtr> tracks = m_window.tracks ? m_window.tracks() : QVector<TrackPtr>();
    library.own.reserve(tracks.size());
    for (const TrackPtr& t : tracks)
        if (t) {
            library.own.push_back(genreresolution::record(*t));
            library.tracks.insert(t->id(), t);
        }
    // After the loop, when `own` no longer grows, since the pointers lead into it. The library
    // must not be given further records of its own after this.
    for (const selection::TrackRecord& r : std::as_const(library.own)) library.records.push_back(&r);
}

// Kept apart from readLibrary() so that the walk over every record can happen on the worker,
// inside answer(). It does nothing for a library made from tracks, whose list is already filled.
void RemoteCommandHandlers::listSnapshot(Library& library) {
    if (!library.snapshot) return;
    library.records.reserve(library.snapshot->records.size());
    for (const selection::TrackRecord& r : library.snapshot->records)
        if (library.leftOut.isEmpty() || !library.leftOut.contains(r.id)) library.records.push_back(&r);
}

// Gives null for a null record and may do so for a track that has gone since the search, so
// callers check before they use it.
TrackPtr RemoteCommandHandlers::trackFor(const Library& library, const selection::TrackRecord* record) const {
    if (!record) return nullptr;
    if (library.snapshot) return m_window.track(record->id);
    return library.tracks.value(record->id);
}

void RemoteCommandHandlers::selectForRemote(const PlaylistPtr& playlist) {
    if (m_window.selectPlaylist) m_window.selectPlaylist(playlist);
}

// Brings the window in line with a playlist and leaves the engine alone. The name must match in
// full apart from case, the first such playlist is taken, and an unknown name changes nothing.
void RemoteCommandHandlers::handlePlaylistContextChanged(const Notification& n) {
    const auto name = text(n, "playlist_name");
    if (!name) return;
    for (const PlaylistPtr& p : m_window.playlists()) {
        if (p->name().toLower() != name->toLower()) continue;
        selectForRemote(p);
        if (m_window.setMixingMode) m_window.setMixingMode(MixingMode::currentPlaylist);
        logLine(QStringLiteral("🔗 UI synced to playlist '") + p->name() + QStringLiteral("' (from remote track selection)"));
        return;
    }
}

// Loads and starts a track unless a newer command comes in between. If one command takes serial 5
// and the next takes 6 before the first load ends, the first callback finds 6 and stops. Index 0
// is the one mixInto() uses for deck 1, so a later mix into that deck overtakes a pending play as
// well.
void RemoteCommandHandlers::playSelected(const TrackPtr& track, bool onlyIfStopped, std::function<void()> played) {
    const quint64 serial = ++m_serial[0];
    QPointer<RemoteCommandHandlers> weak(this);
    mainthread::post([weak, track, onlyIfStopped, played, serial] {
        if (!weak || weak->m_serial[0] != serial) return;
        weak->m_engine.loadSelectedTrack(track, [weak, track, onlyIfStopped, played, serial] {
            if (!weak || weak->m_serial[0] != serial) return;   // a newer remote command took the deck
            DJEngine& e = weak->m_engine;
            // This callback carries no success flag, so the load is judged by what the deck holds
            // now.
            if (e.deck1Track() != track || !e.deck(1).file) {
                logLine(QStringLiteral("🔗 Remote load of '") + track->title() + QStringLiteral("' failed — playback not started"));
                return;
            }
            // With onlyIfStopped, playback that is already running is left alone, since toggling
            // would interrupt it. `played` is called in either case.
            if (!onlyIfStopped || !e.isPlaying()) e.togglePlayPause();
            if (played) played();
        });
    }, this);
}

// Loads a track into deck 1 or 2 and starts the transition once it is there. Cancelling stops an
// earlier load that has begun; the serial also catches one that is posted but has no handle yet.
void RemoteCommandHandlers::mixInto(const TrackPtr& track, int deck) {
    const int i = deck - 1;
    const quint64 serial = ++m_serial[i];
    m_pendingMix[i].cancel();
    QPointer<RemoteCommandHandlers> weak(this);
    mainthread::post([weak, track, deck, i, serial] {
        if (!weak || weak->m_serial[i] != serial) return;
        // The handle is stored so that the next mix into the same deck, or the destructor, can
        // cancel the load.
        weak->m_pendingMix[i] = weak->m_engine.loadTrack(track, deck, false, [weak, track, i, serial](bool ok) {
            if (!weak || weak->m_serial[i] != serial) return;
            if (!ok) {
                logLine(QStringLiteral("🔗 Remote load of '") + track->title() + QStringLiteral("' failed — no transition"));
                return;
            }
            // Reached only after a successful load that is still the latest for its deck, so a
            // transition never starts towards an overtaken track.
            weak->m_engine.triggerTransition();
        });
    }, this);
}

void RemoteCommandHandlers::handleBridgePlayPlaylist(const Notification& n) {
    const auto requested = text(n, "playlist");
    if (!requested || requested->trimmed().isEmpty()) return;
    const QString wanted = requested->toLower();
    const QVector<PlaylistPtr>& playlists = m_window.playlists();
    PlaylistPtr found;
    for (const PlaylistPtr& p : playlists)
        if (p->name().toLower() == wanted) {
            found = p;
            break;
        }
    // Only after no playlist has the exact name: "house" picks "House" even when "Deep House"
    // comes earlier in the list, and picks "Deep House" only if there is no "House".
    if (!found)
        for (const PlaylistPtr& p : playlists)
            if (p->name().toLower().contains(wanted)) {
                found = p;
                break;
            }
    if (!found) {
        logLine(QStringLiteral("🔗 Watch: No playlist found matching '") + *requested + QStringLiteral("'"));
        return;
    }
    const QString name = found->name();
    logLine(QStringLiteral("🔗 Watch: Switching to playlist '") + name + QStringLiteral("'"));
    // The window and the engine are each told of the playlist and the mode, as neither call here
    // is made on behalf of the other.
    selectForRemote(found);
    m_engine.setPlaylist(found);
    if (m_window.setMixingMode) m_window.setMixingMode(MixingMode::currentPlaylist);
    m_engine.setMixingMode(MixingMode::currentPlaylist);
    const QVector<QUuid> idList = found->trackIDs();
    const QSet<QUuid> ids(idList.begin(), idList.end());
    Library library;
    readLibrary(library);
    // No worker is involved in this command, so the snapshot is listed right here.
    listSnapshot(library);
    TrackPtr first;
    // Goes through the library rather than the playlist: the track played is the member that comes
    // first in library order, not the playlist's own first entry.
    for (Record r : std::as_const(library.records))
        if (ids.contains(r->id)) {
            first = trackFor(library, r);
            break;
        }
    // Also the case when the playlist has entries but none of them is in the library as read. The
    // switch of playlist and mode above stays in force.
    if (!first) {
        logLine(QStringLiteral("🔗 Watch: Playlist '") + name + QStringLiteral("' is empty"));
        return;
    }
    playSelected(first, true, [first, name] {
        logLine(QStringLiteral("🔗 Watch: Playing '") + first->title() + QStringLiteral("' from playlist '") + name + QStringLiteral("'"));
    });
}

// Runs on the worker when there is a snapshot, so it reads nothing but the request and collects
// its log lines in `said`. The records in the answer belong to the request's library, so the
// request must be kept as long as the answer is used.
RemoteCommandHandlers::GenreAnswer RemoteCommandHandlers::answer(GenreRequest& request, Pick pick) {
    GenreAnswer a;
    listSnapshot(request.library);
    a.found = genreresolution::findTracksForGenre(request.genre, request.library.records, request.playlists, &a.said);
    const QVector<Record>& found = a.found.tracks;
    if (found.isEmpty()) {
        a.said << QStringLiteral("🔗 Wembo: No tracks found for genre '") + request.genre + QStringLiteral("'");
        return a;
    }
    const std::optional<double>& t = request.target;
    if (pick == Pick::play) {
        if (t) {
            // With a target, tempo alone decides among all that was found, including members of a
            // matched playlist that have another genre.
            a.pick = nearest(found, *t);
        } else {
            // Members of a matched playlist come first in `found` whatever their genre. For
            // "techno", a "Hard Techno" track is therefore preferred to a "House" track that leads
            // the list through a playlist named "Techno Night".
            const QVector<Record> matches = genreMatches(found, request.genre);
            a.pick = matches.isEmpty() ? found.first() : matches.first();
        }
        return a;
    }
    if (const auto& current = request.current) {
        // The playing track is never a candidate: mixing it into itself is no transition.
        QVector<QPair<Record, double>> scored;
        scored.reserve(found.size());
        genreresolution::GenreTest requested = genreresolution::genreContains(request.genre.toLower());
        for (Record c : found)
            if (c->id != current->id)
                scored.push_back({c, genreresolution::scoreTransitionCandidate(*c, t, *current, requested(c->genre))});
        // Leaves `pick` null although `found` is not empty. The transition handler reads that as
        // only the playing track having matched.
        if (scored.isEmpty()) return a;
        // Stable, so candidates with equal scores stay in the order they were found and the same
        // request gives the same pick.
        std::stable_sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
        a.pick = scored.first().first;
        return a;
    }
    // Nothing is playing, so there is nothing to score against. Here genre goes before tempo: for
    // "techno" at 128, a techno track at 132 beats a house track at 128, whereas Pick::play would
    // take the house track.
    const QVector<Record> matches = genreMatches(found, request.genre);
    const QVector<Record>& pool = matches.isEmpty() ? found : matches;
    a.pick = t ? nearest(pool, *t) : pool.first();
    return a;
}

// Copies all that the search needs from the window and the engine before any work starts. `then`
// runs on the GUI thread and only if tracks were found; otherwise the log lines are all that comes
// of the command.
void RemoteCommandHandlers::searchGenre(const Notification& n, Pick pick,
                                        std::function<void(const GenreRequest&, const GenreAnswer&)> then) {
    const auto genre = text(n, "genre");
    if (!genre) return;
    // Shared between the worker and `finish`, which keeps the records alive until the continuation
    // has used the pick that points into them.
    auto request = std::make_shared<GenreRequest>();
    request->genre = *genre;
    request->target = target(n);
    readLibrary(request->library);
    request->playlists = genreresolution::playlistsOf(m_window.playlists());
    if (pick == Pick::mix)
        if (const TrackPtr current = m_engine.currentTrack()) request->current = genreresolution::currentOf(*current);
    auto finish = [request, then = std::move(then)](const GenreAnswer& a) {
        for (const QString& line : a.said) logLine(line);
        if (!a.found.tracks.isEmpty()) then(*request, a);
    };
    // Without a snapshot the records were already built on this thread, so the search is answered
    // before returning and no command has to wait.
    if (!request->library.snapshot) {
        finish(answer(*request, pick));
        return;
    }
    // A large library's search and ranking take tens of milliseconds: a worker does them over the
    // snapshot as it was when the command came, and this thread says and does the rest.
    m_searching = true;
    m_search = runTask<std::shared_ptr<const GenreAnswer>>(
        [request, pick](const CancellationToken&) { return std::make_shared<const GenreAnswer>(answer(*request, pick)); },
        [this, finish = std::move(finish)](std::shared_ptr<const GenreAnswer> a) {
            // Cleared first, because searchAnswered() runs nothing while it is set. The waiting
            // commands come after `finish`, so this command has acted before the next one begins.
            m_searching = false;
            finish(*a);
            searchAnswered();
        },
        this);
}

// A null playlist means the tracks were found by genre alone, and the current playlist then stays
// as it is.
void RemoteCommandHandlers::followPlaylist(const PlaylistPtr& playlist) {
    if (!playlist) return;
    selectForRemote(playlist);
    m_engine.setCurrentPlaylist(playlist);
}

void RemoteCommandHandlers::handleBridgePlayGenre(const Notification& n) {
    searchGenre(n, Pick::play, [this](const GenreRequest& q, const GenreAnswer& a) {
        const genreresolution::Matches& r = a.found;
        const QString& genre = q.genre;
        logLine(QStringLiteral("🔗 Wembo: Stop+Play '%1' — %2 candidates (matched: '%3')").arg(genre).arg(r.tracks.size()).arg(r.label));
        // The worker chose a record; the track itself is looked up only now, on the GUI thread.
        const TrackPtr chosen = trackFor(q.library, a.pick);
        if (!chosen) return;   // deleted since the snapshot was read
        if (q.target)
            logLine(QStringLiteral("🔗 Wembo: Picking closest to %1 BPM: '%2' (%3 BPM, %4)")
                        .arg(whole(*q.target), chosen->title(), whole(chosen->smartBPM()), chosen->genre()));
        followPlaylist(r.playlist);
        const QString from = r.playlist ? r.playlist->name() : genre;
        playSelected(chosen, false, [chosen, from] {
            logLine(QStringLiteral("🔗 Wembo: Auto-playing '%1' (%2) from %3").arg(chosen->title(), chosen->genre(), from));
        });
    });
}

void RemoteCommandHandlers::handleBridgeGenreTransition(const Notification& n) {
    searchGenre(n, Pick::mix, [this](const GenreRequest& q, const GenreAnswer& a) {
        const genreresolution::Matches& r = a.found;
        const QString& genre = q.genre;
        logLine(QStringLiteral("🔗 Wembo: Found %1 candidates for genre '%2' (matched: '%3')").arg(r.tracks.size()).arg(genre, r.label));
        if (q.current) {
            // Only this branch can see a null pick: when nothing is playing, answer() picks from a
            // list that is not empty.
            if (!a.pick) {
                logLine(QStringLiteral("🔗 Wembo: Only the playing track matches '") + genre + QStringLiteral("' — nothing to mix into"));
                return;
            }
            const TrackPtr chosen = trackFor(q.library, a.pick);
            if (!chosen) return;   // deleted since the snapshot was read
            logLine(QStringLiteral("🔗 Wembo: Genre transition to '%1' — queuing '%2' (BPM: %3, Key: %4, Genre: %5)")
                        .arg(genre, chosen->title(), whole(chosen->smartBPM()), chosen->camelotKey(), chosen->genre()));
            followPlaylist(r.playlist);
            // The track goes to the deck that is not active, so the one being heard is not loaded
            // over.
            mixInto(chosen, m_engine.activeDeckNumber() == 1 ? 2 : 1);
            return;
        }
        const TrackPtr chosen = trackFor(q.library, a.pick);
        if (!chosen) return;   // deleted since the snapshot was read
        if (q.target)
            logLine(QStringLiteral("🔗 Wembo: No track playing — picking closest to %1 BPM: '%2' (%3 BPM)")
                        .arg(whole(*q.target), chosen->title(), whole(chosen->smartBPM())));
        followPlaylist(r.playlist);
        const QString from = r.playlist ? r.playlist->name() : genre;
        // With nothing playing there is no transition to make, so the track is loaded and started
        // as for a play command.
        playSelected(chosen, false, [chosen, from] {
            logLine(QStringLiteral("🔗 Wembo: Auto-playing '%1' from %2").arg(chosen->title(), from));
        });
    });
}

} // namespace ryvo
