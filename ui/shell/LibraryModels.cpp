// GUI thread only.
#include "ui/shell/LibraryModels.h"

#include "ui/components/CountText.h"

namespace ryvo {

namespace {
// Serves tracks and playlists to views as two flat lists whose rows read the held records at the
// moment of asking, so a changed field shows only once dataChanged or a reset makes the views ask
// again. The setters drop null entries, then choose between those two signals by comparing the new
// list with the held one. Ids of both kinds leave as upper-case text without braces.
QString trackIdText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
} // namespace

int TrackListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_tracks.size()); }

QVariant TrackListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= m_tracks.size()) return {};
    // Dereferenced without a null check: setTracks is the one place that fills m_tracks, and it
    // removes nulls first.
    const Track& t = *m_tracks[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return t.title();
    case TrackIdRole: return trackIdText(t.id());
    case ArtistRole: return t.artist();
    case TempoRole: return t.smartBPM();
    case KeyRole: return t.camelotKey();
    case GenreRole: return t.genre();
    case DurationRole: return t.duration();
    case IsAnalyzingRole: return t.isAnalyzing();
    default: return {};
    }
}

QHash<int, QByteArray> TrackListModel::roleNames() const {
    return {{TrackIdRole, "trackId"}, {TitleRole, "title"},       {ArtistRole, "artist"},
            {TempoRole, "tempo"},     {KeyRole, "camelotKey"},    {GenreRole, "genre"},
            {DurationRole, "duration"}, {IsAnalyzingRole, "isAnalyzing"}};
}

void TrackListModel::setTracks(QVector<TrackPtr> tracks) {
    tracks.removeAll(nullptr);
    // Equal lists can still hold edited records, so the fields are announced without a reset,
    // which would cost views their selection.
    if (tracks == m_tracks) {
        refresh();
        return;
    }
    // Compared before the move below empties the argument. Swapping three tracks for three others
    // resets the rows but leaves countChanged unsent.
    const bool countChanges = tracks.size() != m_tracks.size();
    beginResetModel();
    m_tracks = std::move(tracks);
    endResetModel();
    if (countChanges) Q_EMIT countChanged();
}

void TrackListModel::refresh() {
    // With no roles named, every role counts as changed. Five tracks give rows 0 to 4; an empty
    // list would give an invalid last index of -1.
    if (!m_tracks.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_tracks.size()) - 1));
}

QString TrackListModel::titleAt(int row) const {
    // A row outside the list, such as -1 for no current row, gives an empty string.
    return row >= 0 && row < m_tracks.size() ? m_tracks[row]->title() : QString();
}

QString TrackListModel::trackIdAt(int row) const {
    return row >= 0 && row < m_tracks.size() ? trackIdText(m_tracks[row]->id()) : QString();
}

int PlaylistListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_playlists.size());
}

QVariant PlaylistListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= m_playlists.size()) return {};
    const Playlist& p = *m_playlists[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case NameRole: return p.name();
    case PlaylistIdRole: return trackIdText(p.id());
    case TrackCountRole: return int(p.trackIDs().size());
    case TrackCountTextRole: return trackCountText(p.trackIDs().size());
    default: return {};
    }
}

QHash<int, QByteArray> PlaylistListModel::roleNames() const {
    return {{PlaylistIdRole, "playlistId"}, {NameRole, "name"}, {TrackCountRole, "trackCount"}, {TrackCountTextRole, "trackCountText"}};
}

void PlaylistListModel::setPlaylists(QVector<PlaylistPtr> playlists) {
    playlists.removeAll(nullptr);
    if (playlists == m_playlists) {
        // A rename or a new track count in the same playlists reaches the views here.
        if (!m_playlists.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_playlists.size()) - 1));
        return;
    }
    const bool countChanges = playlists.size() != m_playlists.size();
    beginResetModel();
    m_playlists = std::move(playlists);
    endResetModel();
    // Sent after the swap, so a listener reading count gets the new size.
    if (countChanges) Q_EMIT countChanged();
}

} // namespace ryvo
