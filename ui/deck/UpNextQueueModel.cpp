#include "ui/deck/UpNextQueueModel.h"

#include "engine/DJEngine.h"
#include "ui/deck/DeckFormat.h"

#include <cmath>

namespace ryvo {

UpNextQueueModel::UpNextQueueModel(DJEngine& engine, QObject* parent) : QAbstractListModel(parent), m_engine(engine) {
    connect(&m_engine, &DJEngine::nextTrackChanged, this, &UpNextQueueModel::sync);
    connect(&m_engine, &DJEngine::upcomingTracksChanged, this, &UpNextQueueModel::sync);
    sync();
}

int UpNextQueueModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant UpNextQueueModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Track& t = *m_rows[index.row()];
    switch (role) {
    case TrackIdRole: return t.id().toString(QUuid::WithoutBraces);
    case NumberRole: return index.row() + 1;
    case IsNextRole: return index.row() == 0;
    case Qt::DisplayRole:
    case TitleRole: return t.title();
    case ArtistRole: return t.artist();
    case GenreRole: return t.genre();
    case TempoTextRole: return std::isfinite(t.smartBPM()) && t.smartBPM() > 0 ? deck::wholeNumberText(t.smartBPM()) : QString();
    case KeyRole: return t.camelotKey();
    case ArtworkRole: {
        const auto& art = t.artworkData();
        return art && !art->isEmpty() ? QStringLiteral("image://artwork/") + t.id().toString(QUuid::WithoutBraces) : QString();
    }
    default: return {};
    }
}

QHash<int, QByteArray> UpNextQueueModel::roleNames() const {
    return {{TrackIdRole, "trackId"}, {NumberRole, "number"},     {IsNextRole, "isNextTrack"}, {TitleRole, "title"},
            {ArtistRole, "artist"},   {GenreRole, "genre"},       {TempoTextRole, "tempoText"}, {KeyRole, "camelotKey"},
            {ArtworkRole, "artwork"}};
}

void UpNextQueueModel::sync() {
    const QVector<TrackPtr> all = m_engine.upNextDisplayList();
    QVector<TrackPtr> target = all.mid(0, kMaxRows);
    // A track listed twice keeps its first place only: rows are keyed by id.
    {
        QSet<QUuid> seen;
        QVector<TrackPtr> unique;
        for (const TrackPtr& t : target)
            if (t && !seen.contains(t->id())) {
                seen.insert(t->id());
                unique.push_back(t);
            }
        target = std::move(unique);
    }
    auto indexOf = [](const QVector<TrackPtr>& list, const QUuid& id, int from = 0) {
        for (int i = from; i < list.size(); ++i)
            if (list[i]->id() == id) return i;
        return -1;
    };
    // Rows whose track left the list go first (from the end, so indexes stay valid).
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        if (indexOf(target, m_rows[i]->id()) >= 0) continue;
        beginRemoveRows({}, i, i);
        m_rows.removeAt(i);
        endRemoveRows();
    }
    // Then each place in order: the right row is moved up or a new one inserted.
    for (int i = 0; i < target.size(); ++i) {
        if (i < m_rows.size() && m_rows[i]->id() == target[i]->id()) {
            m_rows[i] = target[i];
            continue;
        }
        const int j = indexOf(m_rows, target[i]->id(), i + 1);
        if (j >= 0) {
            beginMoveRows({}, j, j, {}, i);
            m_rows.move(j, i);
            endMoveRows();
            m_rows[i] = target[i];
        } else {
            beginInsertRows({}, i, i);
            m_rows.insert(i, target[i]);
            endInsertRows();
        }
    }
    // The number and the next-track mark follow the place; the fields may have changed too.
    if (!m_rows.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
    if (m_totalCount != all.size()) {
        m_totalCount = int(all.size());
        Q_EMIT totalCountChanged();
    }
}

TrackPtr UpNextQueueModel::rowWithId(const QString& trackId) const {
    const QUuid id(trackId);
    for (const TrackPtr& t : m_rows)
        if (t->id() == id) return t;
    return nullptr;
}

void UpNextQueueModel::playNext(const QString& trackId) {
    if (TrackPtr t = rowWithId(trackId)) m_engine.promoteToPlayNext(t);
}

void UpNextQueueModel::skip(const QString& trackId) {
    if (TrackPtr t = rowWithId(trackId)) m_engine.skipQueueTrack(t);
}

} // namespace ryvo
