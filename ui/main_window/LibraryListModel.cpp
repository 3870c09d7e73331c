// GUI thread only.
#include "ui/main_window/LibraryListModel.h"

#include <QSet>

namespace ryvo {

namespace {
constexpr qsizetype kMaxLoaded = 40 * LibraryListModel::kPageSize;
// How many row ids the row-by-row update may shift in all (each run of removed or inserted rows
// shifts the rows after it) before one reset is the cheaper way to the new list.
constexpr qsizetype kMaxShiftedIds = 8'000'000;
QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
} // namespace

LibraryListModel::LibraryListModel(ModelContext& context, QObject* parent) : QAbstractListModel(parent), m_context(context) {}

int LibraryListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_ids.size()); }

QHash<int, QByteArray> LibraryListModel::roleNames() const { return TrackListModel().roleNames(); }

bool LibraryListModel::isDefaultQuery() const {
    return m_query.sortBy == Track::Field::smartBPM && m_query.ascending && m_query.search.isEmpty();
}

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
    beginResetModel();
    m_ids = std::move(ids);
    endResetModel();
    if (m_ids.size() != before) Q_EMIT countChanged();
}

void LibraryListModel::refresh() {
    if (!m_ids.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_ids.size()) - 1));
}

void LibraryListModel::setIds(QVector<QUuid> ids) {
    if (ids == m_ids) {
        refresh();
        return;
    }
    const qsizetype before = m_ids.size();
    const QSet<QUuid> wanted(ids.cbegin(), ids.cend());
    // The rows before the change; of the new ids, exactly those in it are rows that stay.
    const QSet<QUuid> had(m_ids.cbegin(), m_ids.cend());
    {
        // Each run of removed or inserted rows moves the ids after it; past a budget a reset is
        // cheaper than the runs (and than the views' bookkeeping of each of them).
        qsizetype runs = 0;
        for (qsizetype i = 0; i < m_ids.size(); ++i)
            if (!wanted.contains(m_ids[i]) && (i == 0 || wanted.contains(m_ids[i - 1]))) ++runs;
        for (qsizetype i = 0; i < ids.size(); ++i)
            if (!had.contains(ids[i]) && (i == 0 || had.contains(ids[i - 1]))) ++runs;
        if (runs * std::max(before, ids.size()) > kMaxShiftedIds) {
            resetIds(std::move(ids));
            return;
        }
    }

    // 1. Rows that went, in runs from the end so earlier rows keep their numbers.
    for (qsizetype end = m_ids.size(); end > 0;) {
        if (wanted.contains(m_ids[end - 1])) {
            --end;
            continue;
        }
        qsizetype start = end - 1;
        while (start > 0 && !wanted.contains(m_ids[start - 1])) --start;
        beginRemoveRows({}, int(start), int(end - 1));
        for (qsizetype i = start; i < end; ++i) m_loaded.remove(m_ids[i]);
        m_ids.remove(start, end - start);
        endRemoveRows();
        end = start;
    }

    // 2. Rows that stay but changed places (a new tempo): one layout change, rows keep identity.
    const QSet<QUuid>& kept = had;
    QVector<QUuid> keptInNewOrder;
    keptInNewOrder.reserve(m_ids.size());
    for (const QUuid& id : ids)
        if (kept.contains(id)) keptInNewOrder.push_back(id);
    if (keptInNewOrder != m_ids) {
        Q_EMIT layoutAboutToBeChanged();
        QHash<QUuid, int> newRow;
        newRow.reserve(keptInNewOrder.size());
        for (int i = 0; i < keptInNewOrder.size(); ++i) newRow.insert(keptInNewOrder[i], i);
        const QModelIndexList persistent = persistentIndexList();
        QModelIndexList moved;
        moved.reserve(persistent.size());
        for (const QModelIndex& p : persistent) moved << index(newRow.value(m_ids.value(p.row()), p.row()));
        m_ids = std::move(keptInNewOrder);
        changePersistentIndexList(persistent, moved);
        Q_EMIT layoutChanged();
    }

    // 3. New rows, in runs, where the new order puts them.
    qsizetype at = 0;
    for (qsizetype i = 0; i < ids.size();) {
        if (at < m_ids.size() && m_ids[at] == ids[i]) {
            ++at;
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < ids.size() && !kept.contains(ids[j])) ++j;
        beginInsertRows({}, int(at), int(at + (j - i) - 1));
        m_ids.insert(at, j - i, QUuid());
        for (qsizetype k = i; k < j; ++k) m_ids[at + (k - i)] = ids[k];
        endInsertRows();
        at += j - i;
        i = j;
    }
    refresh();
    if (m_ids.size() != before) Q_EMIT countChanged();
}

} // namespace ryvo
