// The library sidebar's state and its one list: the groups ("All Tracks", each playlist,
// "Unassigned") flattened into rows a ListView shows lazily: a header per group, the group's
// selection toolbar while it is open in multi-select mode, and one row per track while it is
// open. The sidebar owns the search, the multi-select mode and the selection (a set of track ids
// shared by every group); the records are read from the window's store a page at a time, only for
// rows on screen. Track actions go to the window's handlers, playlist edits to its playlist
// manager. Made afresh each time the sidebar is built. GUI thread only; a search's matches and
// the groups they narrow are worked out on a worker and handed back to it.
#pragma once

#include "library/Playlist.h"
#include "library/Track.h"
#include "library/TrackSearchCache.h"
#include "ui/library/SidebarGroups.h"
#include "ui/shell/TeskMainViewModel.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace ryvo {

class LibrarySidebarController : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ryvo::TeskMainViewModel* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool selectionMode READ selectionMode NOTIFY selectionChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(bool showingBulkToolbar READ showingBulkToolbar NOTIFY selectionChanged)
    Q_PROPERTY(int groupCount READ groupCount NOTIFY groupsChanged)
    Q_PROPERTY(bool searching READ isSearching NOTIFY searchingChanged)
    Q_PROPERTY(bool showingDeleteConfirmation READ showingDeleteConfirmation NOTIFY deleteConfirmationChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY deleteConfirmationChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY deleteConfirmationChanged)
public:
    enum class RowKind { header, toolbar, track };
    Q_ENUM(RowKind)
    enum Role {
        KindRole = Qt::UserRole + 1,
        SectionRole,               // index of the group
        NameRole,                  // the group's name
        IconRole,
        TrackCountRole,            // tracks the group lists
        ExpandedRole,              // the group is open (rows shown)
        HighlightedRole,           // the sidebar wants it open (the header's tint)
        HasPlaylistRole,           // the group is a playlist
        SectionSelectedCountRole,  // the group's tracks that are selected
        TrackIdRole,
        TitleRole,
        TempoTextRole,
        KeyTextRole,
        MeterTextRole,
        IsAnalyzingRole,
        IsSelectedRole,
        ArtworkRole,               // "image://artwork/<id>"
    };

    explicit LibrarySidebarController(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    TeskMainViewModel* window() const { return m_window; }
    void setWindow(TeskMainViewModel* window);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    bool selectionMode() const { return m_selectionMode; }
    int selectedCount() const { return int(m_selected.size()); }
    const QSet<QUuid>& selectedTracks() const { return m_selected; }
    bool showingBulkToolbar() const { return m_selectionMode && !m_selected.isEmpty(); }
    int groupCount() const { return int(m_sections.size()); }
    const SidebarGroup& group(int section) const { return m_sections[section].group; }
    bool isOpen(int section) const { return m_sections[section].expanded; }
    // The group of a playlist by its id, or of a kind; -1 when not shown.
    Q_INVOKABLE int sectionOfPlaylist(const QString& playlistId) const;
    Q_INVOKABLE int sectionNamed(const QString& name) const;
    // The list row of a group's header (for views that scroll to it).
    Q_INVOKABLE int headerRow(int section) const;

    // ---- header and search ----
    Q_INVOKABLE void toggleSelectionMode();
    Q_INVOKABLE void clearSearch() { setSearchText(QString()); }
    // Reads every track's searched texts on the search's worker, where the next keystroke's
    // search finds them instead of reading the store (called when the search field takes focus,
    // ahead of the first keystroke).
    Q_INVOKABLE void prepareSearch();
    Q_INVOKABLE void importFiles();
    Q_INVOKABLE void importFolder();
    Q_INVOKABLE void removeOrphanedTracks();

    // ---- groups and rows ----
    // A header tap: the group opens or closes here, then is browsed.
    Q_INVOKABLE void tapHeader(int section);
    // A row tap: outside multi-select the group is browsed and the track played; inside, the
    // track joins or leaves the selection. Rows of tracks being analysed do not react.
    Q_INVOKABLE void tapTrack(int section, const QString& trackId);
    Q_INVOKABLE bool isSelected(const QString& trackId) const;

    // ---- a group's selection toolbar (its own tracks only) ----
    Q_INVOKABLE void selectAllIn(int section);
    Q_INVOKABLE void deselectAllIn(int section);
    Q_INVOKABLE void addSectionSelectionToPlaylist(int section);
    Q_INVOKABLE void changeSectionSelectionGenre(int section);
    Q_INVOKABLE void removeSectionSelectionFromPlaylist(int section);

    // ---- the sidebar's bulk toolbar (the whole selection) ----
    Q_INVOKABLE void bulkAddToPlaylist();
    Q_INVOKABLE void bulkChangeGenre();
    Q_INVOKABLE void bulkReanalyze();
    // Asks before deleting the selected tracks the current search shows.
    Q_INVOKABLE void requestBulkDelete();

    // ---- one track (the row's menu) ----
    Q_INVOKABLE void addToPlaylist(const QString& trackId);
    Q_INVOKABLE void rename(const QString& trackId);
    Q_INVOKABLE void changeGenre(const QString& trackId);
    Q_INVOKABLE void reanalyze(const QString& trackId);
    Q_INVOKABLE void removeFromPlaylist(int section, const QString& trackId);
    Q_INVOKABLE void requestDelete(const QString& trackId);

    // ---- the delete confirmation ----
    bool showingDeleteConfirmation() const { return m_deleteConfirmation; }
    QString deleteTitle() const { return m_deleteTitle; }
    QString deleteMessage() const { return m_deleteMessage; }
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();

    // ---- a playlist group's header ----
    Q_INVOKABLE QString playlistName(int section) const;
    Q_INVOKABLE void renamePlaylist(int section, const QString& name);
    Q_INVOKABLE void deletePlaylist(int section);
    // A group takes dropped tracks only when it is a playlist (LibraryDrops adds them).
    Q_INVOKABLE bool acceptsTrackDrop(int section) const;
    // The id of a playlist group's playlist, empty for the others.
    Q_INVOKABLE QString playlistId(int section) const;

    // Reads the library's groups again now (otherwise once per event-loop turn after a change).
    // Without a search they are listed at once; a search reads its matches from the store and
    // narrows the groups on a worker, and they follow when it is done, unless the search, the
    // library or the browsed playlist changed meanwhile: only the newest search is ever shown.
    void rebuild();
    // The newest search's groups are being worked out (the older ones stay shown meanwhile).
    bool isSearching() const { return m_searchPending; }

    // Runs a search's work: `read` with a store context on some thread, then `done` on the GUI
    // thread (not at all when the store is closed). By default the window's search reads; tests
    // hold the work back to finish searches in the order they choose.
    using SearchRunner = std::function<void(std::function<void(ModelContext&)> read, std::function<void()> done)>;
    void setSearchRunner(SearchRunner runner) { m_searchRunner = std::move(runner); }
    // How many times the groups' lists were made or followed here, on the GUI thread, rather than
    // taken as the window's read made them on its worker (for tests and tools).
    int libraryPasses() const { return m_libraryPasses; }
    // How many library changes an open group followed row by row from the library's own steps,
    // without comparing its list with the one shown; a change no open group showed, or one too
    // scattered to follow that way, is not counted (for tests and tools).
    int steppedChanges() const { return m_steppedChanges; }
    // The read prepareSearch queued has not finished yet (for tests and tools).
    bool isPreparingSearch() const { return m_preparingSearch; }
    // How the newest search's (or preparation's) answer was reached (for tests and tools).
    TrackSearchCache::Source lastSearchSource() const { return m_searchCache->lastSource(); }

Q_SIGNALS:
    void windowChanged();
    void searchTextChanged();
    void selectionChanged();
    void groupsChanged();
    void deleteConfirmationChanged();
    // The newest search began or ended working out its groups.
    void searchingChanged();

private:
    struct Section {
        SidebarGroup group;
        bool expanded = false;
        int start = 0;   // row of the header
        int rowCount() const;
        bool showsToolbar = false;
        // While an edit is told run by run, the rows show group.ids without these runs (first
        // place in group.ids, count; ascending), so no step copies or shifts the list.
        QVector<std::pair<qsizetype, qsizetype>> hidden;
        qsizetype hiddenCount = 0;
        qsizetype shownCount() const { return group.ids.size() - hiddenCount; }
        // The id the index-th track row shows.
        const QUuid& idAt(qsizetype index) const;
    };
    enum class PendingSheet { none, sidebar, section };

    void scheduleRebuild();
    // `followed` (when given) is the library the groups were listed from without a search, which
    // followed the one whose groups are shown: the open groups move the rows its steps name.
    void applyGroups(QVector<SidebarGroup> groups, const SidebarLibrary* followed = nullptr);
    // Tells an open group's rows of each step in turn, run by run; false (nothing told) when the
    // steps move too many runs to be worth following row by row.
    bool stepRows(Section& s, const QVector<SidebarLibrary::Step>& steps);
    void setSearchPending(bool pending);
    void layoutRows();
    // Moves an open group's rows to show these ids; false when the change is too scattered.
    bool moveRows(Section& s, const QVector<QUuid>& ids);
    // Shows these ids on an open group's rows, the rows it has told of their new tracks.
    void replaceRows(Section& s, const QVector<QUuid>& ids);
    static constexpr qsizetype kMaxRowMoves = 64;
    // A library change's runs cost a signal each and nothing that grows with the list: an import
    // moves a hundred or more tracks between two reads, and the rows on screen keep their
    // delegates only when each run is told.
    static constexpr qsizetype kMaxSteppedRuns = 2048;
    // Lists where neither holds the other are edited row by row only where they differ over at
    // most this many ids (both lists' spans together).
    static constexpr qsizetype kMaxEditedSpan = 64;
    int bodyRows(const Section& s) const;
    void setExpanded(int section, bool expanded);
    // (section, offset in the section's rows) of a list row; section -1 when out of range.
    std::pair<int, int> locate(int row) const;
    TrackPtr trackAt(int section, int index) const;
    // What a header shows of its group, and a track row of its record (nothing for a record gone).
    static QVariant headerData(const Section& s, int role);
    static QVariant recordData(const TrackPtr& t, const QUuid& id, int role);
    static constexpr std::array<int, 6> kHeaderRoles{NameRole, IconRole, TrackCountRole, ExpandedRole, HighlightedRole, HasPlaylistRole};
    static constexpr std::array<int, 6> kRecordRoles{TitleRole, TempoTextRole, KeyTextRole, MeterTextRole, IsAnalyzingRole, ArtworkRole};
    // Keeps what a track row was given of its record (field: place in kRecordRoles).
    void noteShown(const QUuid& id, int field, const QVariant& value) const;
    // Tells the rows of each track whose record's fields differ from what its rows were given
    // (when `tell`; otherwise only takes the records' fields as given).
    void tellChangedRecords(bool tell);
    TrackPtr libraryTrack(const QString& trackId) const;
    PlaylistPtr playlistOf(int section) const;
    QVector<TrackPtr> selectedLibraryTracks() const;
    QStringList sectionSelection(int section) const;
    QStringList idTexts(const QVector<TrackPtr>& tracks) const;
    void browse(int section);
    void endSelection();
    void selectionDidChange();
    void askDelete(QVector<TrackPtr> tracks, bool bulk, QString title, QString message);

    QPointer<TeskMainViewModel> m_window;
    QString m_searchText;
    bool m_selectionMode = false;
    QSet<QUuid> m_selected;
    std::shared_ptr<const SidebarLibrary> m_library;   // shared with the searches running
    // The library whose groups without a search are shown, 0 while a search's are; and that
    // library itself, whose places find a changed track's rows.
    quint64 m_shownLibrary = 0;
    std::shared_ptr<const SidebarLibrary> m_shownGroups;
    int m_libraryPasses = 0;
    int m_steppedChanges = 0;
    QVector<Section> m_sections;
    int m_rowCount = 0;
    std::optional<QUuid> m_browsed;
    bool m_rebuildPending = false;
    // The window's library changed since the groups were last applied: every row is told.
    bool m_recordsMayHaveChanged = true;
    // The newest rebuild; a worker still on an older search gives up early.
    std::shared_ptr<std::atomic<quint64>> m_searchGeneration = std::make_shared<std::atomic<quint64>>(0);
    bool m_searchPending = false;
    SearchRunner m_searchRunner;
    bool m_preparingSearch = false;
    // The answers of the last searches, which the next keystroke's search narrows or takes as
    // they are while the store stands still (the searches' store connection is always the same).
    std::shared_ptr<TrackSearchCache> m_searchCache = std::make_shared<TrackSearchCache>();
    PendingSheet m_pendingSheet = PendingSheet::none;
    bool m_deleteConfirmation = false;
    bool m_deleteEndsSelection = false;
    QVector<TrackPtr> m_pendingDelete;
    QString m_deleteTitle, m_deleteMessage;
    // Records of the rows read so far, by page; dropped wholesale once it grows past a few screens.
    mutable QHash<QUuid, TrackPtr> m_loaded;
    // What the rows were given of each track's record since the library last changed: a change
    // tells only the rows whose fields differ. Forgotten (and every row told once) when it grows
    // past a few screens.
    struct ShownRecord {
        std::array<QVariant, kRecordRoles.size()> values;
        quint8 read = 0;          // the fields given, by bit
        quint8 toldAgain = 0;     // fields whose rows were given two values: all are told
    };
    mutable QHash<QUuid, ShownRecord> m_shown;
    mutable bool m_shownForgotten = false;
};

} // namespace ryvo
