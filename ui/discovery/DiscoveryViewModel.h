// What the discovery browser shows and does, for its Qt Quick view: the manager's loaded catalogue
// narrowed by the search text (one row per entry, with its tags, marks and cover), the filter
// panel's edit buffer and its Apply and Clear, and the paging, cover and selection rules of the rows.
// The list, loading state, error, covers and download marks live in the DiscoveryManager; this
// model only follows them. GUI thread.
#pragma once

#include "discovery/DiscoveryManager.h"
#include "ui/components/CountText.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QQuickImageProvider>
#include <QStringList>

#include <functional>

namespace ryvo {

class DiscoveryViewModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString filterGenre MEMBER m_filterGenre NOTIFY panelChanged)
    Q_PROPERTY(QString filterBPMMin MEMBER m_filterBPMMin NOTIFY panelChanged)
    Q_PROPERTY(QString filterBPMMax MEMBER m_filterBPMMax NOTIFY panelChanged)
    Q_PROPERTY(QString filterMood MEMBER m_filterMood NOTIFY panelChanged)
    Q_PROPERTY(int filterSort MEMBER m_filterSort NOTIFY panelChanged)
    Q_PROPERTY(bool filterFeaturedOnly MEMBER m_filterFeaturedOnly NOTIFY panelChanged)
    Q_PROPERTY(bool hasActiveFilters READ hasActiveFilters NOTIFY panelChanged)
    Q_PROPERTY(QStringList sortNames READ sortNames CONSTANT)
    Q_PROPERTY(QString content READ content NOTIFY contentChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY contentChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY contentChanged)
    Q_PROPERTY(int loadedCount READ loadedCount NOTIFY contentChanged)
    Q_PROPERTY(QString loadedCountText READ loadedCountText NOTIFY contentChanged)   // "1 track", "3 tracks"
public:
    enum Role {
        TrackIdRole = Qt::UserRole + 1, TitleRole, ArtistRole, GenreRole, TempoTextRole, KeyTextRole, HasKeyRole,
        EnergyTextRole, DurationTextRole, IsFeaturedRole, IsExplicitRole, MenuLinesRole, IsSelectedRole,
        IsDownloadingRole, IsCachedRole, CoverSourceRole
    };

    explicit DiscoveryViewModel(DiscoveryManager& manager, QObject* parent = nullptr);

    // The main window's actions for a chosen entry and for loading one onto deck 1 or 2.
    std::function<void(const DiscoveryTrack&)> onTrackSelect;
    std::function<void(const DiscoveryTrack&, int)> onLoadToDeck;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    bool hasActiveFilters() const;
    QStringList sortNames() const;
    // "loading" (loading with nothing listed), "list" (something listed) or "empty".
    QString content() const;
    bool isLoading() const { return m_manager->isLoading(); }
    QString errorMessage() const { return m_manager->errorMessageText(); }
    int loadedCount() const { return m_manager->trackCount(); }
    QString loadedCountText() const { return trackCountText(loadedCount()); }
    const QVector<DiscoveryTrack>& filteredTracks() const { return m_rows; }

    // Each time the view comes on screen: the first page when nothing is listed.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void applyFilters();
    Q_INVOKABLE void clearFilters();
    // A row came into view: its cover is asked for, and the last row asks for the next page.
    Q_INVOKABLE void rowAppeared(int row);
    // A click on a row: it becomes the selected entry and goes to the main window.
    Q_INVOKABLE void select(int row);
    Q_INVOKABLE void loadToDeck(int row, int deck);

    // The row's texts.
    static QString tempoText(double bpm);
    static QString energyText(double energy);
    static QString formatDuration(double seconds);
    // An optional sign and decimal digits only, within the 64-bit range; anything else is unset.
    static std::optional<qint64> parseBPM(const QString& text);

Q_SIGNALS:
    void searchTextChanged();
    void panelChanged();
    void contentChanged();

private:
    void rebuild();
    void refreshMarks(const std::function<bool(const DiscoveryTrack&)>& which, const QList<int>& roles);

    QPointer<DiscoveryManager> m_manager;
    QVector<DiscoveryTrack> m_rows;
    std::optional<QString> m_selectedId;
    QString m_searchText;
    QString m_filterGenre, m_filterBPMMin, m_filterBPMMax, m_filterMood;
    int m_filterSort = 0;
    bool m_filterFeaturedOnly = false;
    QHash<QString, int> m_coverVersions;
};

// Covers for the rows, by track id ("image://discoverycover/<id>?<version>"), from the manager's map.
class DiscoveryCoverProvider : public QQuickImageProvider {
public:
    explicit DiscoveryCoverProvider(DiscoveryManager& manager);
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    QPointer<DiscoveryManager> m_manager;
};

} // namespace ryvo
