// The library's persistent store: Track, Genre and Playlist records in one SQLite file.
//
// ModelContainer opens (or creates) the file and hands out contexts. Each ModelContext has its own
// connection and its own copies of the records it fetched; it is used on one thread only: the main
// context on the GUI thread, background contexts on the worker that made them. A save writes the
// context's changes in one transaction; saves made in background contexts reach the main context's
// records on the GUI thread. A failed save rolls the context back, so nothing from it is written
// later by an unrelated save.
#pragma once

#include "library/Playlist.h"
#include "library/Track.h"

#include <QHash>
#include <QObject>
#include <QUrl>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <vector>

struct sqlite3;

namespace ryvo {

class ModelContext;

struct TrackFetch {
    std::optional<QUuid> id;                          // only this track
    std::optional<bool> isAnalyzing;                  // only tracks with this mark
    std::optional<Track::Field> sortBy;               // text sorts ignore case
    bool ascending = true;
    std::function<bool(const Track&)> filter;         // applied after loading
};

// A library list as the views show it: ids only, sorted and narrowed by the store.
struct TrackQuery {
    Track::Field sortBy = Track::Field::smartBPM;     // a field kept in the main table; text ignores case
    bool ascending = true;
    // Tracks whose title, artist or genre contains this text, ignoring case; empty for all.
    QString search;
};

// The few fields of a track that choosing the next track reads, without the record.
struct TrackSummary {
    QUuid id;
    QString title, genre, camelotKey;
    std::optional<QString> timeSignature;
    double bpm = 0, smartBPM = 0;
};

// What a listing of a track for the remote reports shows, without the record.
struct TrackListing {
    QUuid id;
    QString title, artist, genre;
    double smartBPM = 0, duration = 0;
};

struct StoreChanges {
    QSet<QUuid> inserted, updated, deleted;
    bool playlists = false;             // a playlist is among them
    bool playlistsAddedOrRemoved = false;
    bool isEmpty() const { return inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty(); }
};

class ModelContainer : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kSchemaVersion = "1.0.0";

    // Why a store was refused, for what the user can do about it.
    enum class OpenFailure {
        unusable,   // not a store of this schema, damaged, not there (a link to nothing), no access
        inUse,      // another program (most likely Ryvo already running) kept it locked
        readOnly,   // it, or its folder, can be read but not written
    };

    // Opens or creates the store. On failure returns nullptr and sets *error (and *failure); a
    // file that is not a store of this schema is never modified. The database's check of every
    // page runs unless the file is as the last clean close left it (see StoreOpening.cpp).
    static std::unique_ptr<ModelContainer> open(const QString& storeFile, QString* error, OpenFailure* failure = nullptr);
    // Closes the store; when this was its last connection, records beside it that it was closed
    // cleanly ("<store>-closed"), so the next open can trust the file as it was left.
    ~ModelContainer() override;

    QString storeFile() const { return m_path; }
    ModelContext& mainContext() { return *m_main; }
    // A context for one worker thread; it must not outlive the container.
    std::unique_ptr<ModelContext> newBackgroundContext();

private:
    friend class ModelContext;
    ModelContainer() = default;
    void didSave(ModelContext* origin, const StoreChanges& changes);

    QString m_path;
    std::unique_ptr<ModelContext> m_main;
};

// The order fetchPlaylists() lists playlists in: by name, case folded; names alike but for case
// keep the order they come in (the store's, by row).
inline bool playlistNameBefore(const PlaylistPtr& a, const PlaylistPtr& b) {
    return QString::compare(a->name(), b->name(), Qt::CaseInsensitive) < 0;
}

class ModelContext : public QObject {
    Q_OBJECT
public:
    ~ModelContext() override;

    ModelContainer& container() const { return *m_container; }

    void insert(const TrackPtr& track);
    void insert(const PlaylistPtr& playlist);
    void insert(const GenrePtr& genre);
    void remove(const TrackPtr& track);
    void remove(const PlaylistPtr& playlist);
    void remove(const GenrePtr& genre);

    std::vector<TrackPtr> fetchTracks(const TrackFetch& fetch = {});
    TrackPtr track(const QUuid& id);
    // The ids of the tracks a query selects, in its order (ties in the order the tracks were
    // stored). Records inserted here and not saved yet come last, deleted ones are left out.
    QVector<QUuid> fetchTrackIds(const TrackQuery& query);
    // The same tracks as fetchTrackIds, as summaries read straight from the store (the records
    // this context holds are neither made nor consulted; unsaved changes are not seen).
    QVector<TrackSummary> fetchTrackSummaries(const TrackQuery& query);
    // The same tracks as fetchTrackIds, read straight from the store (unsaved changes are not
    // seen), each with the texts a search tests: its title, artist and genre, each up to a first
    // NUL, ASCII letters in lower case (as the search's LIKE compares them), joined by NULs.
    // Track k's texts are texts[ends[k - 1], ends[k]) (from 0 for the first).
    struct SearchTexts {
        QVector<QUuid> ids;
        QByteArray texts;
        std::vector<qint32> ends;
    };
    SearchTexts fetchTrackSearchTexts(const TrackQuery& query);
    // Whether the store's search tests `text` (not empty) by LIKE, which folds ASCII letters only:
    // ASCII without NUL (which would end the pattern), its pattern within SQLite's limit. Only
    // then does the answer for a text hold every track matching a longer text containing it.
    bool searchesByLike(const QString& text) const;
    // A number that changes whenever the store's contents may have changed since it was last
    // asked (a save here or through another connection); no two contexts ever give the same one.
    quint64 storeVersion();
    // The listings of these ids as the store holds them, in the store's order (unsaved changes
    // are not seen, records are neither made nor consulted); ids with no stored track are skipped.
    QVector<TrackListing> fetchTrackListings(const QVector<QUuid>& ids);
    // The records of these ids, in the same order, read in one go; ids with no track are skipped.
    std::vector<TrackPtr> tracks(const QVector<QUuid>& ids);
    int trackCount();
    // The stored tracks that have a file, by their file URL as stored (unsaved changes are not
    // seen, records are neither made nor consulted).
    QHash<QUrl, QUuid> trackIdsByFileURL();
    std::vector<PlaylistPtr> fetchPlaylists();   // sorted by name
    PlaylistPtr playlist(const QUuid& id);
    // Counts the changes of this context's playlists (inserted, removed, edited here or merged
    // from another context's save, rolled back): while it stands still, fetchPlaylists() would
    // answer with the same records, in the same order and with the same values.
    quint64 playlistsVersion() const;
    // Counts only the playlists inserted or removed: while it stands still, fetchPlaylists() would
    // answer with the records this context holds, each read afresh, in the order of their names.
    quint64 playlistListVersion() const;
    std::vector<GenrePtr> fetchGenres();

    bool hasChanges() const;
    // Writes every change in one transaction. On failure: *error is set, the transaction is rolled
    // back and so is the context (inserted records leave it, deleted ones return, changed ones reload).
    bool save(QString* error = nullptr);
    void rollback();

    // Records call these; not for general use.
    void noteRecordChanged(PersistentRecord* record);
    std::optional<QByteArray> loadArtwork(const Track& track);
    bool hasArtwork(const Track& track);
    void loadPendingFields(const Track& track);

Q_SIGNALS:
    // Records of this context changed (local edits, or merged saves of other contexts).
    void objectsDidChange();
    void didSave();

private:
    friend class ModelContainer;
    ModelContext(ModelContainer* container, sqlite3* db, bool isMain);
    void mergeChanges(const StoreChanges& changes);   // GUI thread, from other contexts' saves
    void scheduleChangeSignal();

    struct Impl;
    ModelContainer* m_container;
    std::unique_ptr<Impl> d;
};

} // namespace ryvo
