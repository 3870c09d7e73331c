// What the engine's remote-control operations decide, as plain functions: reading command
// arguments, the volume rule, finding a track by name, the reports to the voice backend and the
// watches' status document. (The heart-rate rules are in biometrics/ForcedTransition.h.) The engine
// files around them (DJEngineRemote.cpp, DJEngineBiometrics.cpp, DJEngineReports.cpp) only gather
// state and apply results. GUI thread.
#pragma once

#include "engine/EngineTypes.h"
#include "library/ModelStore.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPair>
#include <QVariantMap>
#include <QVector>
#include <functional>
#include <optional>

namespace ryvo::remote {

// ---- command arguments ----

// A JSON number of the data map (integers and doubles), or none for any other type.
std::optional<double> number(const QVariantMap& data, const QString& key);
// A JSON string of the data map, or none.
std::optional<QString> text(const QVariantMap& data, const QString& key);
// A tempo a sender may ask for: finite and within what music is played at.
bool isSaneTempo(double bpm);

struct Volume {
    float value = 0;   // 0...1
    int percent = 0;   // as logged
};
// 75 and 0.75 both mean three quarters; none for a value that is not a finite number.
std::optional<Volume> parseVolume(const QVariantMap& data);

// The first track whose lower-cased title contains the lower-cased name; none for a blank name,
// which would match every title.
TrackPtr findTrackByTitle(const QVector<TrackPtr>& tracks, const QString& name);

// ---- reports ----

QJsonObject settingsObject(MixingIntensity intensity, MixingMode mode, TransitionTiming timing, float volume, bool muted);
QString timingWord(TransitionTiming t);
// One object per genre with a tempo, in ascending genre order.
QJsonArray genreStatistics(const QVector<TrackPtr>& tracks);
// The same from each track's genre and smartBPM.
QJsonArray genreStatistics(const QVector<QPair<QString, double>>& genreTempos);
// Playlists with their tracks in library order; `maxTracks` < 0 keeps all of them.
QJsonArray playlistObjects(const QVector<PlaylistPtr>& playlists, const QVector<TrackPtr>& tracks, int maxTracks);

// A playlist as the reports read it: plain values, so a worker can build the report from them.
struct PlaylistEntries {
    QString name;
    QVector<QUuid> trackIDs;
};
QVector<PlaylistEntries> playlistEntries(const QVector<PlaylistPtr>& playlists);
// Each playlist's tracks as places in `library` (ids, each at most once), in library order: a
// track the playlist names twice comes once, one missing from `library` not at all.
QVector<QVector<qsizetype>> playlistPlaces(const QVector<PlaylistEntries>& playlists, const QVector<QUuid>& library);
// The same from each library track's place by id (a library snapshot keeps one): the cost is the
// playlists' tracks, not the library's.
QVector<QVector<qsizetype>> playlistPlaces(const QVector<PlaylistEntries>& playlists, const QHash<QUuid, qsizetype>& place);
// The ids at these places, each once, in library order.
QVector<QUuid> placedIds(const QVector<QVector<qsizetype>>& places, const QVector<QUuid>& library);
// The same, where `idAt` gives the id at a place.
QVector<QUuid> placedIds(const QVector<QVector<qsizetype>>& places, const std::function<QUuid(qsizetype)>& idAt);
// The same objects as playlistObjects above from the playlists' places and the listings of their
// tracks: a track without a listing is left out (of the count too), as a track that no longer
// resolves is.
QJsonArray playlistObjects(const QVector<PlaylistEntries>& playlists, const QVector<QVector<qsizetype>>& places,
                           const QVector<QUuid>& library, const QHash<QUuid, TrackListing>& listings, int maxTracks);
// The cover a watch or the voice backend shows: the artwork stretched to 80 x 80 and sent as a
// JPEG in base64; none when the artwork is no image. The last few made are kept. Any thread.
std::optional<QString> coverThumbnailBase64(const QByteArray& artwork);
// The same when it is kept; nothing when it would have to be made.
std::optional<std::optional<QString>> keptCoverThumbnail(const QByteArray& artwork);
// One track of a playlist object.
QJsonObject playlistTrackObject(const QString& title, const QString& artist, const QString& genre, double smartBPM,
                                double duration);

} // namespace ryvo::remote
