/*
 * Turns loosely typed command maps into checked values, and library state into JSON reports. Apart
 * from a small mutex-guarded cache of cover thumbnails, nothing is kept between calls. A playlist
 * report can be built in one go from live playlists and tracks, or in stages from plain values:
 * playlistEntries copies names and ids, playlistPlaces turns the ids into sorted library indexes,
 * placedIds merges those into one id list, and playlistObjects joins places with listings. The
 * stages must share one library order, since a place is a bare index into it.
 */
#include "engine/RemoteControl.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QMap>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>

namespace ryvo::remote {

std::optional<double> number(const QVariantMap& data, const QString& key) {
    const auto it = data.find(key);
    if (it == data.end()) return std::nullopt;
    switch (it->typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: return it->toDouble();
    default: return std::nullopt;
    }
}

std::optional<QString> text(const QVariantMap& data, const QString& key) {
    const auto it = data.find(key);
    if (it == data.end() || it->typeId() != QMetaType::QString) return std::nullopt;
    return it->toString();
}

bool isSaneTempo(double bpm) { return std::isfinite(bpm) && bpm > 0 && bpm <= 400; }

std::optional<Volume> parseVolume(const QVariantMap& data) {
    const auto d = number(data, QStringLiteral("volume"));
    if (!d || !std::isfinite(*d)) return std::nullopt;
    float v = float(*d);
    // Anything above 1 is read as a percentage: 75 becomes 0.75, 1 stays full volume and 1.5
    // becomes 0.015.
    if (*d > 1) v = v / 100.0f;
    // The limits come after the scaling, so 250 becomes 2.5 and is cut to 1, while a negative
    // value ends at 0.
    v = std::min(v, 1.0f);
    if (v < 0) v = 0;
    // The percent is cut, not rounded: 0.756 gives 75.
    return Volume{v, int(v * 100.0f)};
}

TrackPtr findTrackByTitle(const QVector<TrackPtr>& tracks, const QString& name) {
    if (name.trimmed().isEmpty()) return nullptr;
    const QString wanted = name.toLower();
    // The first match in list order wins. Only the blank test trims the name; the search uses it
    // with its surrounding spaces.
    for (const TrackPtr& t : tracks)
        if (t && t->title().toLower().contains(wanted)) return t;
    return nullptr;
}

QString timingWord(TransitionTiming t) {
    switch (t) {
    case TransitionTiming::quickMix: return QStringLiteral("quick");
    case TransitionTiming::shortPlay: return QStringLiteral("short");
    case TransitionTiming::normal: return QStringLiteral("normal");
    case TransitionTiming::extended: return QStringLiteral("extended");
    }
    return QStringLiteral("normal");
}

QJsonObject settingsObject(MixingIntensity intensity, MixingMode mode, TransitionTiming timing, float volume, bool muted) {
    return {{"mixing_style", intensity == MixingIntensity::djMix ? "dj_mix" : "crossfade"},
            {"mix_mode", mode == MixingMode::currentPlaylist ? "current_playlist" : "all_playlists"},
            {"track_duration", timingWord(timing)},
            {"volume", int(volume * 100.0f)},
            {"is_muted", muted}};
}

QJsonArray genreStatistics(const QVector<TrackPtr>& tracks) {
    QVector<QPair<QString, double>> genreTempos;
    genreTempos.reserve(tracks.size());
    for (const TrackPtr& t : tracks)
        if (t) genreTempos.push_back({t->genre(), t->smartBPM()});
    return genreStatistics(genreTempos);
}

QJsonArray genreStatistics(const QVector<QPair<QString, double>>& genreTempos) {
    struct Stats { int count = 0; QVector<double> tempos; };
    QMap<QString, Stats> byGenre;   // ascending text order
    for (const auto& [genre, bpm] : genreTempos) {
        Stats& s = byGenre[genre];
        // Counts the genre's tracks with or without a tempo, so the reported count can exceed the
        // number of tempos averaged.
        s.count += 1;
        if (bpm > 0 && wholeBPM(bpm)) s.tempos << bpm;
    }
    QJsonArray out;
    for (auto it = byGenre.begin(); it != byGenre.end(); ++it) {
        const QVector<double>& v = it->tempos;
        // A genre without a usable tempo is left out, which also keeps the minimum, maximum and
        // average below from working on an empty list.
        if (v.isEmpty()) continue;
        double sum = 0;
        for (double x : v) sum += x;
        // The casts drop the fraction: tempos 120 and 125.5 report a minimum of 120, a maximum of
        // 125 and an average of 122 (245.5 / 2 = 122.75).
        out.append(QJsonObject{{"genre", it.key()},
                               {"count", it->count},
                               {"bpm_min", qint64(*std::min_element(v.begin(), v.end()))},
                               {"bpm_max", qint64(*std::max_element(v.begin(), v.end()))},
                               {"bpm_avg", qint64(sum / double(v.size()))}});
    }
    return out;
}

QJsonArray playlistObjects(const QVector<PlaylistPtr>& playlists, const QVector<TrackPtr>& tracks, int maxTracks) {
    // Each track's place in `tracks`, found once: a playlist then costs its own members, not a
    // pass over every track (100 crates over 100,000 tracks would be ten million look-ups).
    QHash<QUuid, qsizetype> place;
    place.reserve(tracks.size());
    bool unique = true;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        if (!tracks[i]) continue;
        if (place.contains(tracks[i]->id())) {
            unique = false;   // a track listed twice: each playlist takes the plain pass
            break;
        }
        place.insert(tracks[i]->id(), i);
    }
    QJsonArray out;
    for (const PlaylistPtr& p : playlists) {
        if (!p) continue;
        const QVector<QUuid> idList = p->trackIDs();
        QVector<TrackPtr> members;
        if (unique) {
            QVector<qsizetype> at;
            at.reserve(idList.size());
            for (const QUuid& id : idList)
                if (const auto it = place.constFind(id); it != place.constEnd()) at.push_back(*it);
            // Sorting the places gives library order and puts repeats side by side for unique to
            // drop: 7, 2, 7 becomes 2, 7.
            std::sort(at.begin(), at.end());
            at.erase(std::unique(at.begin(), at.end()), at.end());
            members.reserve(at.size());
            for (qsizetype i : at) members.push_back(tracks[i]);
        } else {
            // The set absorbs repeats within the playlist, but a track that stands twice in
            // `tracks` is reported twice, which a single place per id could not express.
            const QSet<QUuid> ids(idList.begin(), idList.end());
            for (const TrackPtr& t : tracks)
                if (t && ids.contains(t->id())) members.push_back(t);
        }
        QJsonArray list;
        int count = 0;
        for (const TrackPtr& t : members) {
            ++count;
            // Counting goes on past the limit: five members with maxTracks 3 give a track_count of
            // 5 and three listed tracks.
            if (maxTracks >= 0 && list.size() >= maxTracks) continue;
            list.append(playlistTrackObject(t->title(), t->artist(), t->genre(), t->smartBPM(), t->duration()));
        }
        out.append(QJsonObject{{"name", p->name()}, {"track_count", count}, {"tracks", list}});
    }
    return out;
}

namespace {

// The last few covers made: the reports of one transition and every watch poll ask for the same
// two or three, each a full-size picture to decode.
struct Thumbnails {
    static constexpr size_t kKept = 8;
    std::mutex lock;
    // Each entry pairs the full artwork bytes with its result. An empty result is kept too, so a
    // picture that cannot be decoded is not tried again on each request.
    std::list<std::pair<QByteArray, std::optional<QString>>> recent;   // most recent first
};
Thumbnails& thumbnails() {
    static Thumbnails t;
    return t;
}

std::optional<QString> makeCoverThumbnail(const QByteArray& artwork) {
    QBuffer source;
    source.setData(artwork);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    // Applies the orientation stored in the picture's metadata, so a rotated photo comes out
    // upright.
    reader.setAutoTransform(true);
    // Decoded straight at the size sent: a JPEG is then read at a fraction of its pixels.
    reader.setScaledSize(QSize(80, 80));
    const QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 60);
    return QString::fromLatin1(jpeg.toBase64());
}

} // namespace

// The outer optional tells whether the artwork is in the cache, the inner one whether it could be
// decoded. Callers must test the outer one first: a kept failure is a hit holding an empty value.
std::optional<std::optional<QString>> keptCoverThumbnail(const QByteArray& artwork) {
    Thumbnails& t = thumbnails();
    const std::lock_guard hold(t.lock);
    for (auto it = t.recent.begin(); it != t.recent.end(); ++it)
        if (it->first == artwork) {
            // Moves the entry to the front so that it is dropped last. Splicing relinks the list
            // node without copying it, and `it` stays valid for the return.
            t.recent.splice(t.recent.begin(), t.recent, it);
            return it->second;
        }
    return std::nullopt;
}

std::optional<QString> coverThumbnailBase64(const QByteArray& artwork) {
    if (artwork.isEmpty()) return std::nullopt;
    if (auto kept = keptCoverThumbnail(artwork)) return *kept;
    std::optional<QString> made = makeCoverThumbnail(artwork);
    Thumbnails& t = thumbnails();
    // Taken only after the decoding, so a slow picture does not hold up other look-ups. Two
    // threads that both miss on the same artwork each make it and each add an entry.
    const std::lock_guard hold(t.lock);
    t.recent.emplace_front(artwork, made);
    // One entry is added per call, so removing one from the back, the least recently used, keeps
    // the list within kKept.
    if (t.recent.size() > Thumbnails::kKept) t.recent.pop_back();
    return made;
}

QJsonObject playlistTrackObject(const QString& title, const QString& artist, const QString& genre, double smartBPM,
                                double duration) {
    // A bpm of 0 stands for no whole tempo, and a duration that is not finite is sent as 0 because
    // JSON has no number for it.
    return QJsonObject{{"title", title},
                       {"artist", artist},
                       {"genre", genre},
                       {"bpm", wholeBPM(smartBPM).value_or(0)},
                       {"duration", std::isfinite(duration) ? duration : 0.0}};
}

// Null playlists are dropped, so positions here can differ from those in the input. Later stages
// must index this result, not the original list.
QVector<PlaylistEntries> playlistEntries(const QVector<PlaylistPtr>& playlists) {
    QVector<PlaylistEntries> out;
    out.reserve(playlists.size());
    for (const PlaylistPtr& p : playlists)
        if (p) out.push_back({p->name(), p->trackIDs()});
    return out;
}

QVector<QVector<qsizetype>> playlistPlaces(const QVector<PlaylistEntries>& playlists, const QVector<QUuid>& library) {
    if (playlists.isEmpty()) return {};
    QHash<QUuid, qsizetype> place;
    place.reserve(library.size());
    for (qsizetype i = 0; i < library.size(); ++i) place.insert(library[i], i);
    return playlistPlaces(playlists, place);
}

// A playlist with no known track still gets an empty entry, so result k belongs to playlist k, as
// playlistObjects relies on.
QVector<QVector<qsizetype>> playlistPlaces(const QVector<PlaylistEntries>& playlists, const QHash<QUuid, qsizetype>& place) {
    QVector<QVector<qsizetype>> out;
    out.reserve(playlists.size());
    for (const PlaylistEntries& p : playlists) {
        QVector<qsizetype> at;
        at.reserve(p.trackIDs.size());
        for (const QUuid& id : p.trackIDs)
            if (const auto it = place.constFind(id); it != place.constEnd()) at.push_back(*it);
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        out.push_back(std::move(at));
    }
    return out;
}

QVector<QUuid> placedIds(const QVector<QVector<qsizetype>>& places, const QVector<QUuid>& library) {
    // The places are used as indexes unchecked, so they must have been computed from this same
    // library.
    return placedIds(places, [&library](qsizetype i) { return library[i]; });
}

QVector<QUuid> placedIds(const QVector<QVector<qsizetype>>& places, const std::function<QUuid(qsizetype)>& idAt) {
    // Sorted places rather than a mark per library track: the cost is the playlists' tracks.
    std::vector<qsizetype> all;
    // Places 2, 5 of one playlist and 0, 2 of another merge to 0, 2, 5, so idAt is called once per
    // distinct place, in ascending order.
    for (const QVector<qsizetype>& at : places) all.insert(all.end(), at.cbegin(), at.cend());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    QVector<QUuid> out;
    out.reserve(qsizetype(all.size()));
    for (qsizetype i : all) out.push_back(idAt(i));
    return out;
}

QJsonArray playlistObjects(const QVector<PlaylistEntries>& playlists, const QVector<QVector<qsizetype>>& places,
                           const QVector<QUuid>& library, const QHash<QUuid, TrackListing>& listings, int maxTracks) {
    QJsonArray out;
    for (qsizetype k = 0; k < playlists.size() && k < places.size(); ++k) {
        QJsonArray list;
        int count = 0;
        for (qsizetype i : places[k]) {
            const auto it = listings.constFind(library[i]);
            // Skipped before counting, so track_count covers just the tracks that have a listing,
            // whether or not maxTracks lets them into the list.
            if (it == listings.constEnd()) continue;
            ++count;
            if (maxTracks >= 0 && list.size() >= maxTracks) continue;
            list.append(playlistTrackObject(it->title, it->artist, it->genre, it->smartBPM, it->duration));
        }
        out.append(QJsonObject{{"name", playlists[k].name}, {"track_count", count}, {"tracks", list}});
    }
    return out;
}

} // namespace ryvo::remote
