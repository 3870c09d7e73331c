#include "ui/deck/UpNextQueueModel.h"

#include "engine/DJEngine.h"
#include "library/AnalysisResult.h"
#include "ui/components/CountText.h"
#include "ui/deck/DeckFormat.h"

#include <cmath>

namespace ryvo {

UpNextQueueModel::UpNextQueueModel(DJEngine& engine, QObject* parent) : QAbstractListModel(parent), m_engine(engine) {
    connect(&m_engine, &DJEngine::nextTrackChanged, this, &UpNextQueueModel::sync);
    connect(&m_engine, &DJEngine::upcomingTracksChanged, this, &UpNextQueueModel::sync);
    sync();
}

int UpNextQueueModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

UpNextQueueModel::Shown UpNextQueueModel::shownOf(const Track& t) {
    // The tempo and key badges show measured figures only: none before the first analysis has
    // landed (the import's stand-ins), none after it failed.
    const bool known = analysedFiguresKnown(t);
    return {t.title(),
            t.artist(),
            t.genre(),
            known && std::isfinite(t.smartBPM()) && t.smartBPM() > 0 ? deck::tempoText(t.smartBPM()) : QString(),
            known ? t.camelotKey() : QString(),
            t.hasArtwork() ? QStringLiteral("image://artwork/") + t.id().toString(QUuid::WithoutBraces) : QString()};
}

QVariant UpNextQueueModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row& r = m_rows[index.row()];
    switch (role) {
    case TrackIdRole: return r.track->id().toString(QUuid::WithoutBraces);
    case NumberRole: return index.row() + 1;
    case IsNextRole: return index.row() == 0;
    case Qt::DisplayRole:
    case TitleRole: return r.shown.title;
    case ArtistRole: return r.shown.artist;
    case GenreRole: return r.shown.genre;
    case TempoTextRole: return r.shown.tempoText;
    case KeyRole: return r.shown.key;
    case ArtworkRole: return r.shown.artwork;
    default: return {};
    }
}

QHash<int, QByteArray> UpNextQueueModel::roleNames() const {
    return {{TrackIdRole, "trackId"}, {NumberRole, "number"},     {IsNextRole, "isNextTrack"}, {TitleRole, "title"},
            {ArtistRole, "artist"},   {GenreRole, "genre"},       {TempoTextRole, "tempoText"}, {KeyRole, "camelotKey"},
            {ArtworkRole, "artwork"}};
}

int UpNextQueueModel::rowOf(const QUuid& id, int from) const {
    for (int i = from; i < m_rows.size(); ++i)
        if (m_rows[i].track->id() == id) return i;
    return -1;
}

void UpNextQueueModel::sync() {
    const QVector<TrackPtr> all = m_engine.upNextDisplayList();
    // Rows come from the first ten entries; a track listed twice among them keeps its first
    // place only: rows are keyed by id.
    QVector<TrackPtr> target;
    QSet<QUuid> wanted;
    for (const TrackPtr& t : all.mid(0, kMaxRows)) {
        if (t && !wanted.contains(t->id())) {
            wanted.insert(t->id());
            target.push_back(t);
        }
    }
    // Rows whose track left the list go first (from the end, so indexes stay valid).
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        if (wanted.contains(m_rows[i].track->id())) continue;
        beginRemoveRows({}, i, i);
        m_rows.removeAt(i);
        endRemoveRows();
    }
    // Then each place in order: the right row is moved up or a new one inserted.
    for (int i = 0; i < target.size(); ++i) {
        if (i < m_rows.size() && m_rows[i].track->id() == target[i]->id()) continue;
        if (const int j = rowOf(target[i]->id(), i + 1); j >= 0) {
            beginMoveRows({}, j, j, {}, i);
            m_rows.move(j, i);
            endMoveRows();
        } else {
            beginInsertRows({}, i, i);
            m_rows.insert(i, Row{target[i], shownOf(*target[i]), i + 1});
            endInsertRows();
        }
    }
    // A kept row tells only what it shows differently now: its place (number, next-track mark)
    // after rows came or went before it, or a field its track changed since.
    for (int i = 0; i < m_rows.size(); ++i) {
        Row& r = m_rows[i];
        r.track = target[i];
        const Shown now = shownOf(*r.track);
        QList<int> roles;
        if (r.number != i + 1) {
            roles << NumberRole;
            if ((r.number == 1) != (i == 0)) roles << IsNextRole;
            r.number = i + 1;
        }
        if (now.title != r.shown.title) roles << Qt::DisplayRole << TitleRole;
        if (now.artist != r.shown.artist) roles << ArtistRole;
        if (now.genre != r.shown.genre) roles << GenreRole;
        if (now.tempoText != r.shown.tempoText) roles << TempoTextRole;
        if (now.key != r.shown.key) roles << KeyRole;
        if (now.artwork != r.shown.artwork) roles << ArtworkRole;
        if (roles.isEmpty()) continue;
        r.shown = now;
        Q_EMIT dataChanged(index(i), index(i), roles);
    }
    if (m_totalCount != all.size()) {
        m_totalCount = int(all.size());
        Q_EMIT totalCountChanged();
    }
}

QString UpNextQueueModel::totalCountText() const { return trackCountText(m_totalCount); }

TrackPtr UpNextQueueModel::rowWithId(const QString& trackId) const {
    const int i = rowOf(QUuid(trackId));
    return i >= 0 ? m_rows[i].track : nullptr;
}

void UpNextQueueModel::playNext(const QString& trackId) {
    if (TrackPtr t = rowWithId(trackId)) m_engine.promoteToPlayNext(t);
}

void UpNextQueueModel::skip(const QString& trackId) {
    if (TrackPtr t = rowWithId(trackId)) m_engine.skipQueueTrack(t);
}

} // namespace ryvo
