// List models of the main window's library, Up Next and playlists: rows of the records the window
// holds, read by the views by role name. GUI thread only; the window replaces the lists whole and
// tells the models when the records' fields changed.
#pragma once

#include "library/Playlist.h"
#include "library/Track.h"

#include <QAbstractListModel>
#include <QVector>

namespace ryvo {

class TrackListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        TrackIdRole = Qt::UserRole + 1,
        TitleRole,
        ArtistRole,
        TempoRole,   // smartBPM
        KeyRole,     // Camelot key
        GenreRole,
        DurationRole,
        IsAnalyzingRole,
    };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_tracks.size()); }
    const QVector<TrackPtr>& tracks() const { return m_tracks; }
    // Replaces the rows; a list of the same records in the same order only refreshes their fields.
    void setTracks(QVector<TrackPtr> tracks);
    // The records' fields may have changed (a rename, an analysis result).
    void refresh();
    Q_INVOKABLE QString titleAt(int row) const;
    Q_INVOKABLE QString trackIdAt(int row) const;

Q_SIGNALS:
    void countChanged();

private:
    QVector<TrackPtr> m_tracks;
};

class PlaylistListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { PlaylistIdRole = Qt::UserRole + 1, NameRole, TrackCountRole, TrackCountTextRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_playlists.size()); }
    const QVector<PlaylistPtr>& playlists() const { return m_playlists; }
    void setPlaylists(QVector<PlaylistPtr> playlists);

Q_SIGNALS:
    void countChanged();

private:
    QVector<PlaylistPtr> m_playlists;
};

} // namespace ryvo
