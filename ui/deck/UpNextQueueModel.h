// The Up Next panel's rows: the engine's display list (its next track first, then the queue
// after it), at most ten rows, each keyed by its track's id. GUI thread. When the engine
// republishes, the rows are brought to the new list by removals, moves and insertions, so a row
// that moves keeps its identity (and its delegate); a kept row reports only the roles whose shown
// value changed (its place, or a field of its track), so an unchanged row costs the view nothing.
// The panel reports a row's "Play Next" and "Skip" to the engine; it never edits the list itself.
#pragma once

#include "library/Track.h"

#include <QAbstractListModel>
#include <QVector>
#include <QtQml/qqmlregistration.h>

namespace ryvo {

class DJEngine;

class UpNextQueueModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window makes the deck views' controllers")
    // Every entry of the display list, also those beyond the tenth.
    Q_PROPERTY(int totalCount READ totalCount NOTIFY totalCountChanged)
    Q_PROPERTY(QString totalCountText READ totalCountText NOTIFY totalCountChanged)   // "1 track", "3 tracks"
public:
    static constexpr int kMaxRows = 10;
    enum Role {
        TrackIdRole = Qt::UserRole + 1,
        NumberRole,      // 1-based position
        IsNextRole,      // the first row: the track the engine plays next
        TitleRole,
        ArtistRole,
        GenreRole,
        TempoTextRole,   // whole smartBPM, empty when not above 0 or not measured yet
        KeyRole,         // empty when not measured yet
        ArtworkRole,     // image source, empty for the placeholder
    };

    explicit UpNextQueueModel(DJEngine& engine, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int totalCount() const { return m_totalCount; }
    QString totalCountText() const;
    // Brings the rows to the engine's list (done on every change the engine publishes; the window
    // also calls it when the store changed, so an analysis that lands shows at once).
    void sync();

    Q_INVOKABLE void playNext(const QString& trackId);
    Q_INVOKABLE void skip(const QString& trackId);

Q_SIGNALS:
    void totalCountChanged();

private:
    // What a row shows of its track, kept to tell which roles a republication changed.
    struct Shown {
        QString title, artist, genre, tempoText, key, artwork;
    };
    struct Row {
        TrackPtr track;
        Shown shown;
        int number = 0;   // the place the view last saw, 1-based
    };
    static Shown shownOf(const Track& t);
    TrackPtr rowWithId(const QString& trackId) const;
    int rowOf(const QUuid& id, int from = 0) const;

    DJEngine& m_engine;
    QVector<Row> m_rows;
    int m_totalCount = 0;
};

} // namespace ryvo
