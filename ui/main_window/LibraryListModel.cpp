// GUI thread only.
#include "ui/main_window/LibraryListModel.h"


namespace ryvo {

namespace {
// Comes to 2,000 records. The limit is tested before a page is added, so the table can reach 2,050
// before the next read empties it.
constexpr qsizetype kMaxLoaded = 40 * LibraryListModel::kPageSize;
QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
} // namespace

// The id list starts empty: nothing is read from the store until reload(), setIds() or a change of
// the query.
LibraryListModel::LibraryListModel(ModelContext& context, QObject* parent) : QAbstractListModel(parent), m_context(context) {}

int LibraryListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_ids.size()); }

// Borrowed from a temporary TrackListModel, so the names always agree with the Role values this
// class takes from there.
QHash<int, QByteArray> LibraryListModel::roleNames() const { return TrackListModel().roleNames(); }

bool LibraryListModel::isDefaultQuery() const {
    return m_query.sortBy == Track::Field::smartBPM && m_query.ascending && m_query.search.isEmpty();
}

// Reads the whole page around a row: row 137 gives start 100 and asks for rows 100 to 149, while
// mid() cuts the last page short. Clearing or inserting here invalidates iterators into m_loaded,
// which is why trackAt() looks the id up again afterwards.
void LibraryListModel::loadPage(int row) const {
    if (m_loaded.size() > kMaxLoaded) m_loaded.clear();
    const int start = row - row % kPageSize;
    for (const TrackPtr& t : m_context.tracks(m_ids.mid(start, kPageSize))) m_loaded.insert(t->id(), t);
}

TrackPtr LibraryListModel::trackAt(int row) const {
    if (row < 0 || row >= m_ids.size()) return nullptr;
    const QUuid& id = m_ids[row];
    auto it = m_loaded.constFind(id);
    if (it == m_loaded.constEnd()) {
        loadPage(row);
        it = m_loaded.constFind(id);
    }
    if (it == m_loaded.constEnd() || (*it)->isDeleted()) return nullptr;   // gone since the ids were read
    return *it;
}

QVariant LibraryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const TrackPtr t = trackAt(index.row());
    if (!t) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Role::TitleRole: return t->title();
    case Role::TrackIdRole: return idText(t->id());
    case Role::ArtistRole: return t->artist();
    case Role::TempoRole: return t->smartBPM();
    case Role::KeyRole: return t->camelotKey();
    case Role::GenreRole: return t->genre();
    case Role::DurationRole: return t->duration();
    case Role::IsAnalyzingRole: return t->isAnalyzing();
    default: return {};
    }
}

QString LibraryListModel::titleAt(int row) const {
    const TrackPtr t = trackAt(row);
    return t ? t->title() : QString();
}

// Answers from the id list alone, so it reads no record and still gives an id for a row whose
// track is gone.
QString LibraryListModel::trackIdAt(int row) const {
    return row >= 0 && row < m_ids.size() ? idText(m_ids[row]) : QString();
}

void LibraryListModel::setSearchText(const QString& text) {
    if (text == m_query.search) return;
    m_query.search = text;
    resetIds(m_context.fetchTrackIds(m_query));
    Q_EMIT queryChanged();
}

void LibraryListModel::setSort(Track::Field field, bool ascending) {
    if (field == m_query.sortBy && ascending == m_query.ascending) return;
    m_query.sortBy = field;
    m_query.ascending = ascending;
    resetIds(m_context.fetchTrackIds(m_query));
    Q_EMIT queryChanged();
}

void LibraryListModel::reload() { setIds(m_context.fetchTrackIds(m_query)); }

// A new question gets a new list: the view starts again from its top, and a list of 100,000 rows
// is swapped in one step instead of row run by row run.
void LibraryListModel::resetIds(QVector<QUuid> ids) {
    const qsizetype before = m_ids.size();
    // m_loaded stays as it is: records are found by id, not by row, so those already read serve
    // the new order too.
    beginResetModel();
    m_ids = std::move(ids);
    endResetModel();
    if (m_ids.size() != before) Q_EMIT countChanged();
}

void LibraryListModel::refresh() {
    // An empty list has no last row to name. The records in m_loaded are kept, and data() asks
    // them for their fields again.
    if (!m_ids.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_ids.size()) - 1));
}

void LibraryListModel::setIds(QVector<QUuid> ids) {
    const RowChanges changes = diffRows(m_ids, ids);
    apply(std::move(ids), changes);
}

void LibraryListModel::setIds(QVector<QUuid> ids, const QVector<QUuid>& base, const RowChanges& changes) {
    // The row numbers in `changes` only make sense on the list they were worked out from.
    if (base != m_ids) return setIds(std::move(ids));
    apply(std::move(ids), changes);
}

// Each step edits m_ids between the matching begin and end calls, so that views see a consistent
// list at every signal. The order must stay removals, moves or reordering, insertions, because
// each step's row numbers assume the ones before it are done.
void LibraryListModel::apply(QVector<QUuid> ids, const RowChanges& changes) {
    if (changes.reset) return resetIds(std::move(ids));
    const qsizetype before = m_ids.size();
    for (const RowChanges::Run& run : changes.removals) {
        // Qt wants the last row inclusive: a run at 2 with count 3 is rows 2 to 4. The ids are
        // still needed just below to drop their records, so they leave m_ids afterwards.
        beginRemoveRows({}, int(run.at), int(run.at + run.count - 1));
        for (qsizetype i = run.at; i < run.at + run.count; ++i) m_loaded.remove(m_ids[i]);
        m_ids.remove(run.at, run.count);
        endRemoveRows();
    }
    // Rows that stay keep their identity (and a view its delegates) when they change places.
    for (const RowChanges::Move& move : changes.moves) {
        // Qt counts the destination as the row to insert before, in the list as it is before the
        // move. Moving row 1 to row 3 therefore passes 4, while moving row 3 to row 1 passes 1.
        beginMoveRows({}, int(move.from), int(move.from), {}, int(move.to > move.from ? move.to + 1 : move.to));
        m_ids.move(move.from, move.to);
        endMoveRows();
    }
    if (changes.reorder) {
        Q_EMIT layoutAboutToBeChanged();
        // Taken after layoutAboutToBeChanged, since views may create persistent indexes in answer
        // to that signal. Each is then mapped to its row's new place, so selections follow their
        // tracks.
        const QModelIndexList persistent = persistentIndexList();
        QModelIndexList moved;
        moved.reserve(persistent.size());
        for (const QModelIndex& p : persistent) moved << index(changes.newRowOfKept.value(p.row(), p.row()));
        m_ids = changes.keptOrder;
        changePersistentIndexList(persistent, moved);
        Q_EMIT layoutChanged();
    }
    for (const RowChanges::Insert& run : changes.inserts) {
        // `at` is a row of the final list, which fits because the runs go from the start: with A,
        // D becoming A, B, C, D the run is at 1 with two ids, rows 1 to 2.
        beginInsertRows({}, int(run.at), int(run.at + run.ids.size() - 1));
        m_ids.insert(run.at, run.ids.size(), QUuid());
        std::copy(run.ids.cbegin(), run.ids.cend(), m_ids.begin() + run.at);
        endInsertRows();
    }
    if (m_ids != ids) {
        // Changes worked out for another list: the new one as a whole rather than a wrong one.
        beginResetModel();
        m_ids = std::move(ids);
        endResetModel();
        if (m_ids.size() != before) Q_EMIT countChanged();
        return;
    }
    m_ids = std::move(ids);   // shares the worker's copy instead of keeping an edited one
    // The same ids in the same order can still have records with changed fields, so this runs even
    // when there were no row changes.
    refresh();
    if (m_ids.size() != before) Q_EMIT countChanged();
}

} // namespace ryvo
