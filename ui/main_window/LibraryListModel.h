// The window's library list: the ids of the listed tracks in the list's order, as the store sorts
// and narrows them, and the records of the rows a view shows, read a page at a time when first
// asked for. The list never holds a copy of every record. GUI thread only.
#pragma once

#include "library/ModelStore.h"
#include "ui/main_window/LibraryModels.h"
#include "ui/main_window/RowChanges.h"

#include <QAbstractListModel>
#include <QHash>
#include <QVector>

namespace ryvo {

class LibraryListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY queryChanged)
public:
    // The roles of the window's other track lists.
    using Role = TrackListModel::Role;
    static constexpr int kPageSize = 50;

    explicit LibraryListModel(ModelContext& context, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_ids.size()); }
    const QVector<QUuid>& ids() const { return m_ids; }
    const TrackQuery& query() const { return m_query; }
    // Ascending smartBPM over the whole library: the engine's library order.
    bool isDefaultQuery() const;
    QString searchText() const { return m_query.search; }
    void setSearchText(const QString& text);
    void setSort(Track::Field field, bool ascending);

    // Reads the ids for the query from the store and moves the rows to match.
    void reload();
    // The ids the store holds now for this query (read elsewhere): rows that went are removed,
    // new ones inserted and moved ones moved, so views keep their place and their delegates.
    // A change so wide that row-by-row updates would cost more than a fresh list resets instead.
    void setIds(QVector<QUuid> ids);
    // The same, with the row changes from `base` to `ids` worked out elsewhere (a worker): applied
    // when the list still holds `base`, otherwise worked out here.
    void setIds(QVector<QUuid> ids, const QVector<QUuid>& base, const RowChanges& changes);
    // The records' fields may have changed: the rows on screen read them again.
    void refresh();

    TrackPtr trackAt(int row) const;
    Q_INVOKABLE QString titleAt(int row) const;
    Q_INVOKABLE QString trackIdAt(int row) const;

Q_SIGNALS:
    void countChanged();
    void queryChanged();

private:
    void loadPage(int row) const;
    void resetIds(QVector<QUuid> ids);
    void apply(QVector<QUuid> ids, const RowChanges& changes);

    ModelContext& m_context;
    TrackQuery m_query;
    QVector<QUuid> m_ids;
    // Records of the pages read so far; dropped wholesale once it grows past a few screens' worth.
    mutable QHash<QUuid, TrackPtr> m_loaded;
};

} // namespace ryvo
