// The library's record of one audio file: where it is, its tags, and what the analysis learned.
// Persistent through ModelContext; a discovery item may also live as a transient record that no
// context holds (its fields read and write the same way).
#pragma once

#include "library/PersistentRecord.h"
#include "library/VocalSegment.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVector>
#include <optional>

namespace ryvo {

// The stored fields in schema order: name, setter suffix, type, storage.
// `External` fields live outside the main table and load on first read. `Lazy` fields (the long
// per-beat and per-second lists) live in the main table but are left out of fetches: a record
// loads them from its context the first time they are read, so listing a large library only
// reads what a list, a search or a selection score needs.
// `gridConfidence` says how far the beat grid can be trusted (its tempo, its phase on the beats
// and on the kicks, its bars): 0.7 or more when the analysis's evidence holds it up, below when
// it doubts it; absent when it was never measured (a store written before it was), which is
// trusted as grids always were.
// `importPlaylistID` is the playlist a track was imported into, kept until its analysis has placed
// it there: an analysis cut short (a quit, a full disk) and resumed later still places it.
#define RYVO_TRACK_FIELDS(X)                                                          \
    X(id, Id, QUuid, Column)                                                          \
    X(fileHash, FileHash, std::optional<QString>, Column)                             \
    X(filename, Filename, QString, Column)                                            \
    X(fileURL, FileURL, std::optional<QUrl>, Column)                                  \
    X(bookmarkData, BookmarkData, std::optional<QByteArray>, Column)                  \
    X(title, Title, QString, Column)                                                  \
    X(artist, Artist, QString, Column)                                                \
    X(album, Album, std::optional<QString>, Column)                                   \
    X(year, Year, std::optional<qint64>, Column)                                      \
    X(artworkData, ArtworkData, std::optional<QByteArray>, External)                  \
    X(bpm, Bpm, double, Column)                                                       \
    X(smartBPM, SmartBPM, double, Column)                                             \
    X(camelotKey, CamelotKey, QString, Column)                                        \
    X(keySignature, KeySignature, std::optional<QString>, Column)                     \
    X(energy, Energy, double, Column)                                                 \
    X(danceability, Danceability, std::optional<double>, Column)                      \
    X(valence, Valence, std::optional<double>, Column)                                \
    X(mood, Mood, std::optional<QString>, Column)                                     \
    X(genre, Genre, QString, Column)                                                  \
    X(genreSource, GenreSource, std::optional<QString>, Column)                       \
    X(subgenre, Subgenre, std::optional<QString>, Column)                             \
    X(duration, Duration, double, Column)                                             \
    X(sampleRate, SampleRate, std::optional<double>, Column)                          \
    X(bitrate, Bitrate, std::optional<qint64>, Column)                                \
    X(channels, Channels, std::optional<qint64>, Column)                              \
    X(lufs, Lufs, std::optional<double>, Column)                                      \
    X(peakDB, PeakDB, std::optional<double>, Column)                                  \
    X(rmsDB, RmsDB, std::optional<double>, Column)                                    \
    X(normalizedGain, NormalizedGain, std::optional<double>, Column)                  \
    X(cueIn, CueIn, double, Column)                                                   \
    X(cueDrop, CueDrop, double, Column)                                               \
    X(cueBreak, CueBreak, std::optional<double>, Column)                              \
    X(cuePeak, CuePeak, std::optional<double>, Column)                                \
    X(cueOut, CueOut, double, Column)                                                 \
    X(beatGrid, BeatGrid, std::optional<QVector<double>>, Lazy)                       \
    X(beatGridSampleFrames, BeatGridSampleFrames, std::optional<QVector<qint64>>, Lazy)   \
    X(beatGridSampleRate, BeatGridSampleRate, std::optional<double>, Column)          \
    X(energyCurve, EnergyCurve, std::optional<QVector<double>>, Lazy)                 \
    X(vocalSegments, VocalSegments, std::optional<QVector<VocalSegment>>, Lazy)       \
    X(vocalTimelineData, VocalTimelineData, std::optional<QByteArray>, Lazy)          \
    X(hasVocals, HasVocals, std::optional<bool>, Column)                              \
    X(vocalDetectionMethod, VocalDetectionMethod, std::optional<QString>, Column)     \
    X(vocalDetectionConfidence, VocalDetectionConfidence, std::optional<double>, Column) \
    X(timeSignature, TimeSignature, std::optional<QString>, Column)                   \
    X(phraseLength, PhraseLength, std::optional<qint64>, Column)                      \
    X(color, Color, std::optional<QString>, Column)                                   \
    X(rating, Rating, qint64, Column)                                                 \
    X(bpmLock, BpmLock, bool, Column)                                                 \
    X(keyLock, KeyLock, bool, Column)                                                 \
    X(playCount, PlayCount, qint64, Column)                                           \
    X(lastPlayed, LastPlayed, std::optional<QDateTime>, Column)                       \
    X(addedDate, AddedDate, QDateTime, Column)                                        \
    X(analyzedDate, AnalyzedDate, std::optional<QDateTime>, Column)                   \
    X(playlists, Playlists, std::optional<QStringList>, Column)                       \
    X(isAnalyzing, IsAnalyzing, bool, Column)                                         \
    X(gridConfidence, GridConfidence, std::optional<double>, Column)                  \
    X(importPlaylistID, ImportPlaylistID, std::optional<QUuid>, Column)

class Track;
using TrackPtr = std::shared_ptr<Track>;

class Track final : public PersistentRecord {
public:
    enum class Field : int {
#define RYVO_X(name, Name, Type, Storage) name,
        RYVO_TRACK_FIELDS(RYVO_X)
#undef RYVO_X
        Count
    };
    static constexpr int kFieldCount = int(Field::Count);
    static_assert(kFieldCount == 57);

    // A record with the declared defaults: optional fields absent, isAnalyzing false, required
    // fields empty or zero. Use make() for a new library record.
    Track() = default;
    // A new record: fresh random id, addedDate now, rating and play count 0, locks off; the creator
    // sets the rest. Not inserted anywhere.
    static TrackPtr make();

// Storage-specific pieces: external fields are read lazily from the store.
#define RYVO_TRACK_FAULT_Column(name)
#define RYVO_TRACK_FAULT_External(name) if (m_##name##Faulted) faultIn(int(Field::name));
#define RYVO_TRACK_FAULT_Lazy(name) if (m_##name##Faulted) faultIn(int(Field::name));
#define RYVO_TRACK_LOADED_Column(name)
#define RYVO_TRACK_LOADED_External(name) m_##name##Faulted = false;
#define RYVO_TRACK_LOADED_Lazy(name) m_##name##Faulted = false;
#define RYVO_TRACK_DECL_Column(Type, name) Type m_##name{};
#define RYVO_TRACK_DECL_External(Type, name) mutable Type m_##name{}; mutable bool m_##name##Faulted = false;
#define RYVO_TRACK_DECL_Lazy(Type, name) RYVO_TRACK_DECL_External(Type, name)

#define RYVO_X(name, Name, Type, Storage)          \
    const Type& name() const {                     \
        RYVO_TRACK_FAULT_##Storage(name)           \
        return m_##name;                           \
    }                                              \
    void set##Name(Type value) {                   \
        m_##name = std::move(value);               \
        RYVO_TRACK_LOADED_##Storage(name)          \
        touch(int(Field::name));                   \
    }
    RYVO_TRACK_FIELDS(RYVO_X)
#undef RYVO_X

    // The Camelot keys that mix with camelotKey (itself, +1, -1, relative); a key outside the
    // table mixes with itself alone.
    QSet<QString> compatibleKeys() const;
    static const QHash<QString, QStringList>& camelotCompatibilityTable();
    // Whether two meters mix: equal, or 4/4 with 6/8; an absent meter counts as 4/4.
    bool isTimeSignatureCompatible(const Track& other) const;

    // The vocal timeline stored as compact JSON in vocalTimelineData. Undecodable data reads as
    // absent; an absent timeline is written as the JSON null literal; a timeline holding NaN or an
    // infinity cannot be encoded and leaves the data absent.
    std::optional<QVector<double>> vocalTimeline() const;
    void setVocalTimeline(const std::optional<QVector<double>>& timeline);

    // Whether the track has a non-empty cover. A row that only draws a cover or a placeholder asks
    // this: while the cover is still in the store, the store answers without reading its bytes.
    bool hasArtwork() const;

    static const char* fieldName(Field f);
    // Whether the field is left out of fetches and read on first use.
    static bool isLoadedOnDemand(Field f);
    // Reads every field still waiting in the store now (a record about to leave its context).
    void loadPendingFields() const;

private:
    friend struct StoreAccess;
    void faultIn(int field) const;
    // Marks every on-demand field as waiting in the store, except those in `keep`.
    void markPendingFields(const std::bitset<64>& keep) const;

#define RYVO_X(name, Name, Type, Storage) RYVO_TRACK_DECL_##Storage(Type, name)
    RYVO_TRACK_FIELDS(RYVO_X)
#undef RYVO_X
};

} // namespace ryvo
