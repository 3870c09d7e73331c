// GUI thread only.
#include "ui/library/LibrarySidebarController.h"

#include "library/AnalysisResult.h"

#include "library/ModelStore.h"
#include "library/PlaylistManager.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "ui/shell/TeskMainViewModel.h"

#include <algorithm>

namespace ryvo {

namespace {
constexpr int kPageSize = 50;
constexpr qsizetype kMaxLoaded = 40 * kPageSize;
// Tracks whose rows' fields are kept: a few screens of rows, compared with their records at each
// change of the library (a cover's presence is a store query per track).
constexpr qsizetype kMaxShown = 128;
QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
// Places in ascending order as runs of neighbours, (first, count) each: how rows are told to a view.
using RowRuns = QVector<std::pair<qsizetype, qsizetype>>;
RowRuns runsOf(const QVector<qsizetype>& places) {
    RowRuns out;
    for (qsizetype at : places) {
        if (!out.isEmpty() && out.back().first + out.back().second == at) ++out.back().second;
        else out.push_back({at, 1});
    }
    return out;
}
} // namespace

LibrarySidebarController::LibrarySidebarController(QObject* parent) : QAbstractListModel(parent) {}

int LibrarySidebarController::Section::rowCount() const {
    return 1 + (expanded ? (showsToolbar ? 1 : 0) + int(shownCount()) : 0);
}

const QUuid& LibrarySidebarController::Section::idAt(qsizetype index) const {
    qsizetype at = index;
    for (const auto& [first, count] : hidden) {
        if (first > at) break;
        at += count;
    }
    return group.ids[at];
}

int LibrarySidebarController::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rowCount; }

QHash<int, QByteArray> LibrarySidebarController::roleNames() const {
    return {{KindRole, "kind"},
            {SectionRole, "section"},
            {NameRole, "name"},
            {IconRole, "icon"},
            {TrackCountRole, "trackCount"},
            {ExpandedRole, "expanded"},
            {HighlightedRole, "highlighted"},
            {HasPlaylistRole, "hasPlaylist"},
            {SectionSelectedCountRole, "sectionSelectedCount"},
            {TrackIdRole, "trackId"},
            {TitleRole, "title"},
            {TempoTextRole, "tempoText"},
            {KeyTextRole, "keyText"},
            {MeterTextRole, "meterText"},
            {IsAnalyzingRole, "isAnalyzing"},
            {IsSelectedRole, "isSelected"},
            {ArtworkRole, "artwork"}};
}

std::pair<int, int> LibrarySidebarController::locate(int row) const {
    if (row < 0 || row >= m_rowCount) return {-1, 0};
    // The last section starting at or before the row.
    auto it = std::upper_bound(m_sections.cbegin(), m_sections.cend(), row,
                               [](int r, const Section& s) { return r < s.start; });
    const int section = int(it - m_sections.cbegin()) - 1;
    return {section, row - m_sections[section].start};
}

TrackPtr LibrarySidebarController::trackAt(int section, int index) const {
    if (!m_window) return nullptr;
    const Section& s = m_sections[section];
    if (index < 0 || index >= s.shownCount()) return nullptr;
    const QUuid& id = s.idAt(index);
    auto it = m_loaded.constFind(id);
    if (it == m_loaded.constEnd()) {
        if (m_loaded.size() > kMaxLoaded) {
            m_loaded.clear();
            // What the rows were given is forgotten with their records (tellChangedRecords would
            // read them one by one).
            m_shown.clear();
            m_shownForgotten = true;
        }
        const int start = index - index % kPageSize;
        QVector<QUuid> page;
        for (qsizetype k = start; k < std::min(s.shownCount(), qsizetype(start) + kPageSize); ++k) page.push_back(s.idAt(k));
        for (const TrackPtr& t : m_window->context().tracks(page)) m_loaded.insert(t->id(), t);
        it = m_loaded.constFind(id);
    }
    if (it == m_loaded.constEnd() || (*it)->isDeleted()) return nullptr;
    return *it;
}

QVariant LibrarySidebarController::headerData(const Section& s, int role) {
    switch (role) {
    case NameRole: return s.group.name;
    case IconRole: return s.group.icon;
    case TrackCountRole: return int(s.shownCount());
    case ExpandedRole: return s.expanded;
    case HighlightedRole: return s.group.isExpanded;
    case HasPlaylistRole: return s.group.kind == SidebarGroup::Kind::playlist;
    default: return {};
    }
}

QVariant LibrarySidebarController::recordData(const TrackPtr& t, const QUuid& id, int role) {
    if (!t || t->isDeleted()) return {};
    switch (role) {
    case TitleRole: return t->title();
    // A failed analysis says so where the measured figures would stand; before the first analysis
    // has landed the figures are not known (the import's stand-ins are no measurement).
    case TempoTextRole:
        return analysisFailed(*t) ? QStringLiteral("Analysis failed")
               : analysedFiguresKnown(*t) ? rowTempoText(t->smartBPM())
                                          : rowUnknownText();
    case KeyTextRole:
        return analysisFailed(*t) ? QStringLiteral("no beat or key found")
               : analysedFiguresKnown(*t) ? t->camelotKey()
                                          : rowUnknownText();
    case MeterTextRole: return analysedFiguresKnown(*t) ? rowMeterText(t->timeSignature()) : rowUnknownText();
    case IsAnalyzingRole: return t->isAnalyzing();
    case ArtworkRole: {
        // Rows without a cover draw the placeholder without asking the image provider.
        return t->hasArtwork() ? QString(QStringLiteral("image://artwork/") + idText(id)) : QString();
    }
    default: return {};
    }
}

QVariant LibrarySidebarController::data(const QModelIndex& index, int role) const {
    const auto [section, offset] = locate(index.row());
    if (section < 0) return {};
    const Section& s = m_sections[section];
    const RowKind kind = offset == 0 ? RowKind::header : (s.showsToolbar && offset == 1) ? RowKind::toolbar : RowKind::track;
    switch (role) {
    case KindRole: return int(kind);
    case SectionRole: return section;
    case NameRole:
    case IconRole:
    case TrackCountRole:
    case ExpandedRole:
    case HighlightedRole:
    case HasPlaylistRole: return headerData(s, role);
    default: break;
    }
    // Counted for the group's header and toolbar only: a track row never shows it.
    if (role == SectionSelectedCountRole)
        return kind == RowKind::track || m_selected.isEmpty() ? 0 : int(sectionSelection(section).size());
    if (kind != RowKind::track) return {};
    const int trackIndex = offset - (s.showsToolbar ? 2 : 1);
    const QUuid& id = s.idAt(trackIndex);
    if (role == TrackIdRole) return idText(id);
    if (role == IsSelectedRole) return m_selected.contains(id);
    const auto field = std::find(kRecordRoles.cbegin(), kRecordRoles.cend(), role);
    if (field == kRecordRoles.cend()) return {};
    QVariant value = recordData(trackAt(section, trackIndex), id, role);
    noteShown(id, int(field - kRecordRoles.cbegin()), value);
    return value;
}

void LibrarySidebarController::noteShown(const QUuid& id, int field, const QVariant& value) const {
    if (m_shown.size() >= kMaxShown && !m_shown.contains(id)) {
        // Scrolled over many screens: what the rows show is no longer known, so the next change
        // of the library tells every row of its record again.
        m_shown.clear();
        m_shownForgotten = true;
    }
    ShownRecord& shown = m_shown[id];
    const quint8 bit = quint8(1u << field);
    // Another row of the same track may still show the value read before this one: it is told.
    if ((shown.read & bit) && shown.values[field] != value) shown.toldAgain |= bit;
    shown.read |= bit;
    shown.values[field] = value;
}

// ---- the window and the groups ----

void LibrarySidebarController::setWindow(TeskMainViewModel* window) {
    if (m_window == window) return;
    if (m_window) disconnect(m_window, nullptr, this, nullptr);
    m_window = window;
    m_recordsMayHaveChanged = true;
    if (m_window) {
        connect(m_window, &TeskMainViewModel::libraryChanged, this, [this] {
            m_recordsMayHaveChanged = true;
            scheduleRebuild();
        });
        // Browsing another playlist changes which groups the sidebar wants open.
        connect(m_window, &TeskMainViewModel::stateChanged, this, [this] {
            const QString browsed = m_window->selectedPlaylistID();
            const std::optional<QUuid> now = browsed.isEmpty() ? std::nullopt : std::optional<QUuid>(QUuid(browsed));
            if (now != m_browsed) rebuild();
        });
        connect(m_window, &TeskMainViewModel::selectionSheetClosed, this, [this](bool applied) {
            const PendingSheet pending = std::exchange(m_pendingSheet, PendingSheet::none);
            if (pending == PendingSheet::sidebar && applied) endSelection();
        });
    }
    rebuild();
    Q_EMIT windowChanged();
}

void LibrarySidebarController::setSearchText(const QString& text) {
    if (text == m_searchText) return;
    m_searchText = text;
    rebuild();
    Q_EMIT searchTextChanged();
}

void LibrarySidebarController::prepareSearch() {
    // The field takes focus again and again; the searches' one connection cannot drop a read
    // queued on it, and each of these reads the whole library: one waits at a time.
    if (!m_window || !m_searchText.isEmpty() || m_preparingSearch) return;
    m_preparingSearch = true;
    // The empty text's answer is every track: the cache keeps it while the store stands still, and
    // a search queued behind this read narrows it in memory.
    auto read = [cache = m_searchCache](ModelContext& store) { cache->find(store, QString()); };
    QPointer<LibrarySidebarController> self(this);
    auto done = [self] {
        if (self) self->m_preparingSearch = false;
    };
    if (m_searchRunner) m_searchRunner(std::move(read), std::move(done));
    else m_window->readStoreForSearch(std::move(read), std::move(done), this);
}

void LibrarySidebarController::scheduleRebuild() {
    if (m_rebuildPending) return;
    m_rebuildPending = true;
    mainthread::post(
        [this] {
            m_rebuildPending = false;
            rebuild();
        },
        this);
}

void LibrarySidebarController::rebuild() {
    // Whatever a search still running would bring is older than what is asked now.
    const quint64 generation = ++*m_searchGeneration;
    if (!m_window) {
        setSearchPending(false);
        applyGroups({});
        m_shownLibrary = 0;
        m_shownGroups.reset();
        return;
    }
    const QString browsed = m_window->selectedPlaylistID();
    m_browsed = browsed.isEmpty() ? std::nullopt : std::optional<QUuid>(QUuid(browsed));
    SidebarQuery query;
    query.searchText = m_searchText;
    query.browsedPlaylist = m_browsed;
    const QVector<QUuid> library = m_window->libraryIds();
    QVector<SidebarPlaylist> playlists;
    for (const PlaylistPtr& p : m_window->playlists()) playlists.push_back({p->id(), p->name(), p->trackIDs()});
    // What every search reuses changes only with the library or a playlist: the window's read
    // made it on its worker. When a playlist changed since that read began (an import fills its
    // folder's playlist while the reads run), the read's lists stand until the window's next
    // read, which that change has asked for and which brings them: following the change here
    // would take passes over the whole library on this thread. Without lists of the window's
    // library, they follow the window's edit of its ids where they can. Searches still running
    // keep the lists they started with.
    if (!m_library || !m_library->isOf(library, playlists)) {
        const std::shared_ptr<const SidebarLibrary>& made = m_window->sidebarLibrary();
        const LibraryIdsEdit* edit = m_window->libraryEdit();
        if (made && made->isOf(library, playlists)) {
            m_library = made;
        } else if (made && made->isOfLibrary(library)) {
            m_library = made;
            m_window->readLibraryAgain();
        } else {
            std::shared_ptr<SidebarLibrary> next;
            if (m_library && edit && edit->after.constData() == library.constData() && edit->after.size() == library.size()) {
                next = std::make_shared<SidebarLibrary>(*m_library);
                if (!next->follow(edit->before, library, edit->edit, playlists)) next.reset();
            }
            if (!next) next = std::make_shared<SidebarLibrary>(library, playlists);
            ++m_libraryPasses;
            m_library = std::move(next);
        }
    }
    if (m_searchText.isEmpty()) {
        // Without a search the groups list what the library was made with: nothing to narrow.
        // When it followed the library shown, its steps say which rows changed.
        setSearchPending(false);
        const bool followed = m_shownLibrary != 0 && m_library->followedFrom() == m_shownLibrary;
        applyGroups(m_library->groups(query), followed ? m_library.get() : nullptr);
        m_shownLibrary = m_library->serial();
        m_shownGroups = m_library;
        return;
    }
    m_shownLibrary = 0;
    m_shownGroups.reset();
    // A search tests every track's title, artist and genre (through the store's text index from
    // three characters on) and narrows every group over the whole library: that runs on a worker,
    // with the library's lists as they are now, and the groups follow when it is done. A worker
    // whose search was typed over stops early, and its groups are never shown.
    struct Search {
        std::shared_ptr<const SidebarLibrary> library;
        QVector<SidebarGroup> groups;
        bool finished = false;
    };
    auto search = std::make_shared<Search>();
    search->library = m_library;
    const std::shared_ptr<const std::atomic<quint64>> newest = m_searchGeneration;
    auto read = [search, query, newest, generation, cache = m_searchCache](ModelContext& store) {
        if (newest->load() != generation) return;
        SidebarQuery q = query;
        q.matching = cache->find(store, q.searchText);
        if (newest->load() != generation) return;
        search->groups = search->library->groups(q);
        search->finished = true;
    };
    QPointer<LibrarySidebarController> self(this);
    auto done = [self, search, generation] {
        if (!self || generation != self->m_searchGeneration->load()) return;
        self->setSearchPending(false);
        // A closed store read nothing: the groups shown stay.
        if (!search->finished) return;
        self->applyGroups(std::move(search->groups));
    };
    setSearchPending(true);
    if (m_searchRunner) m_searchRunner(std::move(read), std::move(done));
    else m_window->readStoreForSearch(std::move(read), std::move(done), this);
}

void LibrarySidebarController::setSearchPending(bool pending) {
    if (pending == m_searchPending) return;
    m_searchPending = pending;
    Q_EMIT searchingChanged();
}

int LibrarySidebarController::bodyRows(const Section& s) const { return s.rowCount() - 1; }

void LibrarySidebarController::layoutRows() {
    int row = 0;
    for (Section& s : m_sections) {
        s.start = row;
        row += s.rowCount();
    }
    m_rowCount = row;
}

void LibrarySidebarController::applyGroups(QVector<SidebarGroup> groups, const SidebarLibrary* followed) {
    // Groups that come or go (a search hides playlists without matches, clearing it shows them
    // again) are removed and inserted with their rows; the groups that stay keep theirs, so the
    // view keeps the rows on screen instead of starting the whole list again.
    const auto key = [](const SidebarGroup& g) {
        // "All Tracks" and "Unassigned" are one of a kind; a playlist is its id.
        static const QUuid unassigned(QStringLiteral("{ffffffff-ffff-ffff-ffff-fffffffffffe}"));
        switch (g.kind) {
        case SidebarGroup::Kind::allTracks: return QUuid();
        case SidebarGroup::Kind::unassigned: return unassigned;
        default: return g.playlistId;
        }
    };
    QVector<QUuid> before, after;
    for (const Section& s : std::as_const(m_sections)) before << key(s.group);
    for (const SidebarGroup& g : std::as_const(groups)) after << key(g);
    // Rows of a group that moved to another place have another section.
    const bool recordsMayHaveChanged = std::exchange(m_recordsMayHaveChanged, false);
    const bool everyRowChanged = before != after;
    // What each header showed, to tell it only what changes when the groups stay in place.
    QVector<QVector<QVariant>> headersBefore;
    if (!everyRowChanged)
        for (const Section& s : std::as_const(m_sections)) {
            QVector<QVariant> shown;
            for (const int role : kHeaderRoles) shown << headerData(s, role);
            headersBefore << shown;
        }
    // Track rows are told of their records' changes where they stand now, before rows come or
    // go: a row that goes is not told after, and one that comes reads its record as it is.
    // Groups that move are told of everything below.
    if (recordsMayHaveChanged) tellChangedRecords(!everyRowChanged);
    ListEdit edit;   // of the groups
    bool rowsStepped = false;   // an open group followed the library's steps row by row
    if (before != after) {
        // A group shown again (a renamed playlist moves) keeps what the user opened.
        QHash<QUuid, std::pair<bool, bool>> opened;   // key -> (wanted open, open)
        for (const Section& s : std::as_const(m_sections)) opened.insert(key(s.group), {s.group.isExpanded, s.expanded});
        edit = listEdit(before, after);
        for (qsizetype r = edit.removed.size() - 1; r >= 0; --r) {
            const Section& s = m_sections[edit.removed[r]];
            beginRemoveRows({}, s.start, s.start + s.rowCount() - 1);
            m_sections.remove(edit.removed[r]);
            layoutRows();
            endRemoveRows();
        }
        for (const qsizetype at : edit.inserted) {
            Section s;
            const SidebarGroup& g = groups[at];
            const auto it = opened.constFind(key(g));
            s.expanded = it != opened.constEnd() && it->first == g.isExpanded ? it->second : g.isExpanded;
            s.showsToolbar = m_selectionMode;
            s.group = g;
            s.start = at < m_sections.size() ? m_sections[at].start : m_rowCount;
            beginInsertRows({}, s.start, s.start + s.rowCount() - 1);
            m_sections.insert(at, std::move(s));
            layoutRows();
            endInsertRows();
        }
        Q_EMIT groupsChanged();
    }

    for (int i = 0; i < groups.size(); ++i) {
        Section& s = m_sections[i];
        SidebarGroup& g = groups[i];
        // An open group follows the sidebar's wish only when that wish changes.
        const bool expanded = g.isExpanded != s.group.isExpanded ? g.isExpanded : s.expanded;
        // A group shown from the library followed (not one that just came) changed by its steps
        // alone: its lists are not compared.
        const bool stepped = followed && !edit.inserted.contains(i);
        const QVector<SidebarLibrary::Step> steps = stepped ? followed->stepsOf(g.kind, g.playlistId) : QVector<SidebarLibrary::Step>();
        const bool changed = stepped ? !steps.isEmpty() : g.ids != s.group.ids;
        if (expanded && s.expanded && changed) {
            const bool followedRows = stepped ? stepRows(s, steps) : moveRows(s, g.ids);
            if (!followedRows) replaceRows(s, g.ids);
            rowsStepped = rowsStepped || (stepped && followedRows);
            s.group = std::move(g);
        } else if (changed || expanded != s.expanded) {
            const int body = bodyRows(s);
            if (body > 0) {
                beginRemoveRows({}, s.start + 1, s.start + body);
                s.expanded = false;
                layoutRows();
                endRemoveRows();
            }
            s.group = std::move(g);
            s.expanded = expanded;
            const int newBody = bodyRows(s);
            if (newBody > 0) {
                s.expanded = false;
                layoutRows();
                beginInsertRows({}, s.start + 1, s.start + newBody);
                s.expanded = expanded;
                layoutRows();
                endInsertRows();
            }
        } else {
            s.group = std::move(g);
        }
    }
    if (rowsStepped) ++m_steppedChanges;
    layoutRows();
    if (m_rowCount == 0) return;
    // Rows of groups that moved have another section: all are told. Otherwise the headers and
    // toolbars are (names and counts may have changed), and after a change of the library the
    // track rows are told of their records' fields only; after a keystroke of a search a track
    // row still shown shows the same track as before and is not bound again.
    if (everyRowChanged) {
        Q_EMIT dataChanged(index(0), index(m_rowCount - 1));
        return;
    }
    // Each role told is a property the row's delegate writes again (its strings new script
    // strings, which the script heap's collector pauses the window to sweep), so a header is
    // told only what it shows differently and a track row kept through a change of the library
    // (the same track in the same group) only the fields of its record that changed since it
    // was read.
    for (int i = 0; i < m_sections.size(); ++i) {
        const Section& s = m_sections[i];
        QList<int> roles;
        for (int j = 0; j < int(kHeaderRoles.size()); ++j)
            if (headerData(s, kHeaderRoles[j]) != headersBefore.value(i).value(j)) roles << kHeaderRoles[j];
        if (!m_selected.isEmpty()) roles << SectionSelectedCountRole;
        if (!roles.isEmpty()) Q_EMIT dataChanged(index(s.start), index(s.start), roles);
        if (s.expanded && s.showsToolbar) Q_EMIT dataChanged(index(s.start + 1), index(s.start + 1));
    }
}

void LibrarySidebarController::tellChangedRecords(bool tell) {
    if (std::exchange(m_shownForgotten, false)) {
        m_shown.clear();
        if (!tell) return;
        static const QList<int> recordRoles(kRecordRoles.cbegin(), kRecordRoles.cend());
        for (const Section& s : std::as_const(m_sections)) {
            const int first = s.start + (s.expanded && s.showsToolbar ? 2 : 1);
            if (first < s.start + s.rowCount()) Q_EMIT dataChanged(index(first), index(s.start + s.rowCount() - 1), recordRoles);
        }
        return;
    }
    // The fields each track's rows show that its record no longer holds.
    QHash<QUuid, QList<int>> changed;
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        const TrackPtr held = m_loaded.value(it.key());
        const TrackPtr t = held ? held : m_window ? m_window->context().track(it.key()) : nullptr;
        // A track gone from the library leaves the groups with the same change: its rows are
        // not told, and it is read again should it come back.
        if (!t || t->isDeleted()) {
            it = m_shown.erase(it);
            continue;
        }
        QList<int> roles;
        for (int field = 0; field < int(kRecordRoles.size()); ++field) {
            if (!(it->read & (1u << field))) continue;
            const QVariant now = recordData(t, it.key(), kRecordRoles[field]);
            if ((it->toldAgain & (1u << field)) || now != it->values[field]) roles << kRecordRoles[field];
            it->values[field] = now;
        }
        it->toldAgain = 0;
        if (!roles.isEmpty()) changed.insert(it.key(), roles);
        ++it;
    }
    if (changed.isEmpty() || !tell) return;
    // A changed track's rows in the groups shown without a search are found through the library's
    // places (made on the window's worker): the cost follows the tracks changed, not the groups'
    // lengths. Groups shown otherwise (a search's) are walked.
    const SidebarLibrary* shown = m_shownGroups && m_shownGroups->serial() == m_shownLibrary ? m_shownGroups.get() : nullptr;
    const auto tellPlaced = [&](const Section& s) {
        if (!shown || !s.hidden.isEmpty()) return false;
        QVector<std::pair<qsizetype, const QList<int>*>> rows;
        QVector<qsizetype> at;
        for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
            at.clear();
            if (!shown->placesIn(s.group.ids, it.key(), at)) return false;
            for (qsizetype k : std::as_const(at)) rows.push_back({k, &*it});
        }
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const int first = s.start + (s.showsToolbar ? 2 : 1);
        for (const auto& [k, roles] : std::as_const(rows)) Q_EMIT dataChanged(index(first + int(k)), index(first + int(k)), *roles);
        return true;
    };
    // Otherwise the open groups are walked for the changed tracks' rows (All Tracks is the whole
    // library): a few tracks are compared outright, more are looked up (a hash lookup for each of
    // 100,000 rows costs milliseconds on this thread; an analysis landing changes one track).
    QVector<QUuid> few;
    if (changed.size() <= 8) few = changed.keys();
    const auto rolesOf = [&](const QUuid& id) -> const QList<int>* {
        if (changed.size() > 8) {
            const auto found = changed.constFind(id);
            return found == changed.constEnd() ? nullptr : &*found;
        }
        for (const QUuid& f : std::as_const(few))
            if (f == id) return &*changed.constFind(f);
        return nullptr;
    };
    for (const Section& s : std::as_const(m_sections)) {
        if (!s.expanded || tellPlaced(s)) continue;
        int row = s.start + (s.showsToolbar ? 2 : 1);
        auto hidden = s.hidden.cbegin();
        for (qsizetype at = 0; at < s.group.ids.size(); ++at) {
            if (hidden != s.hidden.cend() && at == hidden->first) {
                at += hidden->second - 1;
                ++hidden;
                continue;
            }
            if (const QList<int>* roles = rolesOf(s.group.ids[at])) Q_EMIT dataChanged(index(row), index(row), *roles);
            ++row;
        }
    }
}

bool LibrarySidebarController::moveRows(Section& s, const QVector<QUuid>& ids) {
    // An open group follows a change row by row, so the rows on screen keep their place and their
    // delegates; a change in many places (a new search) is shown on the rows the group keeps
    // instead (replaceRows). A search mostly narrows or widens the list it had: one pass tells
    // whether one list lies within the other in order and finds the runs it leaves out, where an
    // edit of 100,000 ids costs milliseconds. When neither holds the other, an edit (listEdit) is
    // worked out only when they differ over a short span; otherwise the rows are replaced at once.
    using Runs = RowRuns;
    enum class Within { no, scattered, yes };
    const auto omitted = [](const QVector<QUuid>& longer, const QVector<QUuid>& shorter, Runs& out) {
        qsizetype j = 0;
        for (qsizetype i = 0; i < longer.size(); ++i) {
            if (j < shorter.size() && shorter[j] == longer[i]) ++j;
            else if (!out.isEmpty() && out.back().first + out.back().second == i) ++out.back().second;
            else if (out.size() <= kMaxRowMoves) out.push_back({i, 1});   // past that, only whether it is within
        }
        if (j != shorter.size()) return Within::no;
        return out.size() > kMaxRowMoves ? Within::scattered : Within::yes;
    };
    const QVector<QUuid>& before = s.group.ids;
    Runs removed, inserted;
    const Within within = before.size() >= ids.size() ? omitted(before, ids, removed) : omitted(ids, before, inserted);
    if (within == Within::scattered) return false;
    if (within == Within::no) {
        removed.clear();
        inserted.clear();
        qsizetype head = 0, tail = 0;
        const qsizetype shorter = std::min(before.size(), ids.size());
        while (head < shorter && before[head] == ids[head]) ++head;
        while (tail < shorter - head && before[before.size() - 1 - tail] == ids[ids.size() - 1 - tail]) ++tail;
        if (before.size() + ids.size() - 2 * (head + tail) > kMaxEditedSpan) return false;
        const ListEdit edit = listEdit(before, ids);
        removed = runsOf(edit.removed);
        inserted = runsOf(edit.inserted);
        if (removed.size() + inserted.size() > kMaxRowMoves) return false;
    }
    const int first = s.start + 1 + (s.showsToolbar ? 1 : 0);
    for (qsizetype r = removed.size() - 1; r >= 0; --r) {
        const auto [at, count] = removed[r];
        beginRemoveRows({}, first + int(at), first + int(at + count) - 1);
        s.group.ids.remove(at, count);
        layoutRows();
        endRemoveRows();
    }
    for (const auto& [at, count] : inserted) {
        beginInsertRows({}, first + int(at), first + int(at + count) - 1);
        s.group.ids.insert(at, count, QUuid());
        std::copy(ids.cbegin() + at, ids.cbegin() + at + count, s.group.ids.begin() + at);
        layoutRows();
        endInsertRows();
    }
    return true;
}

bool LibrarySidebarController::stepRows(Section& s, const QVector<SidebarLibrary::Step>& steps) {
    QVector<std::pair<RowRuns, RowRuns>> told;   // per step, its removed and inserted runs
    qsizetype runs = 0;
    for (const SidebarLibrary::Step& step : steps) {
        told.push_back({runsOf(step.edit.removed), runsOf(step.edit.inserted)});
        runs += told.back().first.size() + told.back().second.size();
    }
    if (runs > kMaxSteppedRuns) return false;
    // Removals from the last run, each hiding its rows of the list before; then the list after
    // with every inserted run hidden (the rows shown are the same), each shown in turn from the
    // first. Only the runs are touched, whatever the list's length.
    const int first = s.start + 1 + (s.showsToolbar ? 1 : 0);
    for (qsizetype k = 0; k < steps.size(); ++k) {
        const auto& [removed, inserted] = told[k];
        for (qsizetype r = removed.size() - 1; r >= 0; --r) {
            const auto [at, count] = removed[r];
            beginRemoveRows({}, first + int(at), first + int(at + count) - 1);
            s.hidden.prepend(removed[r]);
            s.hiddenCount += count;
            layoutRows();
            endRemoveRows();
        }
        s.group.ids = steps[k].after;
        s.hidden = inserted;
        s.hiddenCount = steps[k].edit.inserted.size();
        for (const auto& [at, count] : inserted) {
            beginInsertRows({}, first + int(at), first + int(at + count) - 1);
            s.hidden.removeFirst();
            s.hiddenCount -= count;
            layoutRows();
            endInsertRows();
        }
    }
    return true;
}

void LibrarySidebarController::replaceRows(Section& s, const QVector<QUuid>& ids) {
    // The rows the group keeps show other tracks and are told so: the view binds its rows on
    // screen again instead of dropping them and making new ones, which a search's first keystroke
    // and its clearing would otherwise do for a screenful of rows. Only the count's difference is
    // removed or inserted, at the end.
    const int first = s.start + 1 + (s.showsToolbar ? 1 : 0);
    const qsizetype kept = std::min(s.group.ids.size(), ids.size());
    if (s.group.ids.size() > kept) {
        beginRemoveRows({}, first + int(kept), first + int(s.group.ids.size()) - 1);
        s.group.ids.resize(kept);
        layoutRows();
        endRemoveRows();
    } else if (ids.size() > kept) {
        beginInsertRows({}, first + int(kept), first + int(ids.size()) - 1);
        s.group.ids = ids;
        layoutRows();
        endInsertRows();
    }
    s.group.ids = ids;
    if (kept > 0) Q_EMIT dataChanged(index(first), index(first + int(kept) - 1));
}

void LibrarySidebarController::setExpanded(int section, bool expanded) {
    Section& s = m_sections[section];
    if (s.expanded == expanded) return;
    if (expanded) {
        s.expanded = true;
        const int body = bodyRows(s);
        s.expanded = false;
        if (body > 0) beginInsertRows({}, s.start + 1, s.start + body);
        s.expanded = true;
        layoutRows();
        if (body > 0) endInsertRows();
    } else {
        const int body = bodyRows(s);
        if (body > 0) beginRemoveRows({}, s.start + 1, s.start + body);
        s.expanded = false;
        layoutRows();
        if (body > 0) endRemoveRows();
    }
    const QModelIndex header = index(s.start);
    Q_EMIT dataChanged(header, header, {ExpandedRole});
}

int LibrarySidebarController::sectionOfPlaylist(const QString& playlistId) const {
    const QUuid id(playlistId);
    for (int i = 0; i < m_sections.size(); ++i)
        if (m_sections[i].group.kind == SidebarGroup::Kind::playlist && m_sections[i].group.playlistId == id) return i;
    return -1;
}

int LibrarySidebarController::sectionNamed(const QString& name) const {
    for (int i = 0; i < m_sections.size(); ++i)
        if (m_sections[i].group.name == name) return i;
    return -1;
}

int LibrarySidebarController::headerRow(int section) const {
    return section >= 0 && section < m_sections.size() ? m_sections[section].start : -1;
}

// ---- header buttons ----

void LibrarySidebarController::toggleSelectionMode() {
    m_selectionMode = !m_selectionMode;
    if (!m_selectionMode) m_selected.clear();
    // Open groups show or hide their toolbar; the rows around it keep their delegates.
    for (Section& s : m_sections) {
        if (!s.expanded) {
            s.showsToolbar = m_selectionMode;
            continue;
        }
        if (m_selectionMode) beginInsertRows({}, s.start + 1, s.start + 1);
        else beginRemoveRows({}, s.start + 1, s.start + 1);
        s.showsToolbar = m_selectionMode;
        layoutRows();
        if (m_selectionMode) endInsertRows();
        else endRemoveRows();
    }
    if (m_rowCount > 0) Q_EMIT dataChanged(index(0), index(m_rowCount - 1), {IsSelectedRole, SectionSelectedCountRole});
    Q_EMIT selectionChanged();
}

void LibrarySidebarController::importFiles() {
    if (m_window) m_window->openFileImporter();
}

void LibrarySidebarController::importFolder() {
    if (m_window) m_window->openFolderImporter();
}

void LibrarySidebarController::removeOrphanedTracks() {
    if (m_window) m_window->cleanupLibrary();
}

// ---- groups and rows ----

void LibrarySidebarController::browse(int section) {
    if (!m_window) return;
    const SidebarGroup& g = m_sections[section].group;
    if (g.kind == SidebarGroup::Kind::allTracks) {
        m_window->setSelectedPlaylist(nullptr);
        logLine(QStringLiteral("🎵 All Tracks selected (browse only — DJ playlist unchanged)"));
    } else if (g.kind == SidebarGroup::Kind::playlist) {
        const QString name = g.name;
        m_window->setSelectedPlaylist(playlistOf(section));
        logLine(QStringLiteral("🎵 Playlist browsed: '") + name + QStringLiteral("' (DJ playlist unchanged)"));
    }
}

void LibrarySidebarController::tapHeader(int section) {
    if (section < 0 || section >= m_sections.size()) return;
    setExpanded(section, !m_sections[section].expanded);
    browse(section);
}

void LibrarySidebarController::tapTrack(int section, const QString& trackId) {
    if (section < 0 || section >= m_sections.size() || !m_window) return;
    const QUuid id(trackId);
    const TrackPtr track = libraryTrack(trackId);
    if (!track || track->isAnalyzing()) return;
    if (!m_selectionMode) {
        browse(section);
        m_window->handleTrackSelection(track);
        return;
    }
    if (m_selected.contains(id)) m_selected.remove(id);
    else m_selected.insert(id);
    selectionDidChange();
}

bool LibrarySidebarController::isSelected(const QString& trackId) const { return m_selected.contains(QUuid(trackId)); }

void LibrarySidebarController::selectionDidChange() {
    if (m_rowCount > 0) Q_EMIT dataChanged(index(0), index(m_rowCount - 1), {IsSelectedRole, SectionSelectedCountRole});
    Q_EMIT selectionChanged();
}

void LibrarySidebarController::endSelection() {
    m_selected.clear();
    if (m_selectionMode) toggleSelectionMode();
    else selectionDidChange();
}

TrackPtr LibrarySidebarController::libraryTrack(const QString& trackId) const {
    if (!m_window) return nullptr;
    const TrackPtr t = m_window->trackWithId(trackId);
    return t && !t->isDeleted() ? t : nullptr;
}

PlaylistPtr LibrarySidebarController::playlistOf(int section) const {
    if (!m_window || section < 0 || section >= m_sections.size()) return nullptr;
    const SidebarGroup& g = m_sections[section].group;
    if (g.kind != SidebarGroup::Kind::playlist) return nullptr;
    for (const PlaylistPtr& p : m_window->playlists())
        if (p->id() == g.playlistId) return p;
    return nullptr;
}

QStringList LibrarySidebarController::sectionSelection(int section) const {
    QStringList out;
    for (const QUuid& id : m_sections[section].group.ids)
        if (m_selected.contains(id)) out << idText(id);
    return out;
}

QVector<TrackPtr> LibrarySidebarController::selectedLibraryTracks() const {
    QVector<QUuid> ids;
    if (m_window)
        for (const QUuid& id : m_window->libraryIds())
            if (m_selected.contains(id)) ids.push_back(id);
    QVector<TrackPtr> out;
    if (m_window)
        for (const TrackPtr& t : m_window->context().tracks(ids))
            if (!t->isDeleted()) out.push_back(t);
    return out;
}

QStringList LibrarySidebarController::idTexts(const QVector<TrackPtr>& tracks) const {
    QStringList out;
    for (const TrackPtr& t : tracks) out << idText(t->id());
    return out;
}

// ---- a group's selection toolbar ----

void LibrarySidebarController::selectAllIn(int section) {
    if (section < 0 || section >= m_sections.size()) return;
    const SidebarGroup& g = m_sections[section].group;
    for (const QUuid& id : g.ids) m_selected.insert(id);
    logLine(QStringLiteral("✅ Selected all ") + QString::number(g.ids.size()) + QStringLiteral(" tracks in playlist '") +
            g.name + QStringLiteral("'"));
    selectionDidChange();
}

void LibrarySidebarController::deselectAllIn(int section) {
    if (section < 0 || section >= m_sections.size()) return;
    const SidebarGroup& g = m_sections[section].group;
    for (const QUuid& id : g.ids) m_selected.remove(id);
    logLine(QStringLiteral("❌ Deselected all tracks in playlist '") + g.name + QStringLiteral("'"));
    selectionDidChange();
}

void LibrarySidebarController::addSectionSelectionToPlaylist(int section) {
    if (!m_window || section < 0 || section >= m_sections.size()) return;
    m_pendingSheet = PendingSheet::section;
    m_window->showAddTracksToPlaylist(sectionSelection(section));
}

void LibrarySidebarController::changeSectionSelectionGenre(int section) {
    if (!m_window || section < 0 || section >= m_sections.size()) return;
    m_pendingSheet = PendingSheet::section;
    m_window->showBulkGenreChange(sectionSelection(section));
}

void LibrarySidebarController::removeSectionSelectionFromPlaylist(int section) {
    if (!m_window || section < 0 || section >= m_sections.size()) return;
    const PlaylistPtr playlist = playlistOf(section);
    if (!playlist) {
        logLine(QStringLiteral("⚠️ No playlist reference for bulk removal"));
        return;
    }
    QVector<QUuid> ids;
    for (const QUuid& id : m_sections[section].group.ids)
        if (m_selected.contains(id)) ids.push_back(id);
    const std::vector<TrackPtr> chosen = m_window->context().tracks(ids);
    const QString name = playlist->name();
    QStringList titles;
    for (const TrackPtr& t : chosen) titles << QLatin1Char('"') + t->title() + QLatin1Char('"');
    logLine(QStringLiteral("🔍 DEBUG BULK REMOVAL:"));
    logLine(QStringLiteral("   Playlist Section Name: '") + m_sections[section].group.name + QStringLiteral("'"));
    logLine(QStringLiteral("   Current Playlist Object: '") + name + QStringLiteral("' (ID: ") + idText(playlist->id()) +
            QStringLiteral(")"));
    logLine(QStringLiteral("   Current Playlist ID Parameter: Optional(") + idText(playlist->id()) + QStringLiteral(")"));
    logLine(QStringLiteral("   Tracks to Remove Count: ") + QString::number(chosen.size()));
    logLine(QStringLiteral("   Track Names: [") + titles.join(QStringLiteral(", ")) + QStringLiteral("]"));
    int removed = 0;
    for (const TrackPtr& t : chosen) {
        logLine(QStringLiteral("   🔸 Removing '") + t->title() + QStringLiteral("' from playlist object '") + name +
                QStringLiteral("'"));
        m_window->playlistManager().removeTrack(t, playlist);
        // The manager saves each removal; a failed save rolls the playlist back.
        if (!playlist->trackIDs().contains(t->id())) ++removed;
    }
    logLine(QStringLiteral("➖ BULK REMOVAL COMPLETE: Removed ") + QString::number(removed) +
            QStringLiteral(" tracks from playlist '") + name + QStringLiteral("'"));
    m_selected.clear();
    selectionDidChange();
}

// ---- the sidebar's bulk toolbar ----

void LibrarySidebarController::bulkAddToPlaylist() {
    if (!m_window) return;
    QStringList ids;
    for (const QUuid& id : std::as_const(m_selected)) ids << idText(id);
    m_pendingSheet = PendingSheet::sidebar;
    m_window->showAddTracksToPlaylist(ids);
}

void LibrarySidebarController::bulkChangeGenre() {
    if (!m_window) return;
    QStringList ids;
    for (const QUuid& id : std::as_const(m_selected)) ids << idText(id);
    m_pendingSheet = PendingSheet::sidebar;
    m_window->showBulkGenreChange(ids);
}

void LibrarySidebarController::bulkReanalyze() {
    if (!m_window) return;
    const QVector<TrackPtr> chosen = selectedLibraryTracks();
    logLine(QStringLiteral("🔄 Bulk re-analyzing ") + QString::number(chosen.size()) + QStringLiteral(" tracks..."));
    for (const TrackPtr& t : chosen) m_window->reanalyzeTrack(t);
    endSelection();
}

void LibrarySidebarController::requestBulkDelete() {
    // Only what the user can see: a selected track the search hides is not deleted.
    QVector<TrackPtr> chosen = selectedLibraryTracks();
    if (!m_searchText.isEmpty() && !m_sections.isEmpty()) {
        const QVector<QUuid>& shown = m_sections.front().group.ids;
        const QSet<QUuid> visible(shown.cbegin(), shown.cend());
        chosen.removeIf([&](const TrackPtr& t) { return !visible.contains(t->id()); });
    }
    const qsizetype n = chosen.size();
    const QString plural = n == 1 ? QString() : QStringLiteral("s");
    askDelete(std::move(chosen), true,
              QStringLiteral("Delete %1 Track%2?").arg(n).arg(plural),
              QStringLiteral("This action cannot be undone. Are you sure you want to delete %1 selected track%2?").arg(n).arg(plural));
}

void LibrarySidebarController::requestDelete(const QString& trackId) {
    const TrackPtr t = libraryTrack(trackId);
    if (!t) return;
    askDelete({t}, false, QStringLiteral("Delete 1 Track?"),
              QStringLiteral("This action cannot be undone. Are you sure you want to delete '") + t->title() +
                  QStringLiteral("'?"));
}

void LibrarySidebarController::askDelete(QVector<TrackPtr> tracks, bool bulk, QString title, QString message) {
    m_pendingDelete = std::move(tracks);
    m_deleteEndsSelection = bulk;
    m_deleteTitle = std::move(title);
    m_deleteMessage = std::move(message);
    m_deleteConfirmation = true;
    Q_EMIT deleteConfirmationChanged();
}

void LibrarySidebarController::confirmDelete() {
    if (!m_deleteConfirmation) return;
    const QVector<TrackPtr> tracks = std::exchange(m_pendingDelete, {});
    const bool bulk = m_deleteEndsSelection;
    m_deleteConfirmation = false;
    Q_EMIT deleteConfirmationChanged();
    if (m_window)
        for (const TrackPtr& t : tracks) m_window->deleteTrack(t);
    if (bulk) endSelection();
}

void LibrarySidebarController::cancelDelete() {
    if (!m_deleteConfirmation) return;
    m_pendingDelete.clear();
    m_deleteConfirmation = false;
    Q_EMIT deleteConfirmationChanged();
}

// ---- one track ----

void LibrarySidebarController::addToPlaylist(const QString& trackId) {
    if (m_window) m_window->showAddToPlaylist(libraryTrack(trackId));
}

void LibrarySidebarController::rename(const QString& trackId) {
    if (m_window) m_window->showRenameSheet(libraryTrack(trackId));
}

void LibrarySidebarController::changeGenre(const QString& trackId) {
    if (m_window) m_window->showGenrePicker(libraryTrack(trackId));
}

void LibrarySidebarController::reanalyze(const QString& trackId) {
    if (m_window) m_window->reanalyzeTrack(libraryTrack(trackId));
}

void LibrarySidebarController::removeFromPlaylist(int section, const QString& trackId) {
    const PlaylistPtr playlist = playlistOf(section);
    const TrackPtr track = libraryTrack(trackId);
    if (playlist && track) m_window->playlistManager().removeTrack(track, playlist);
}

// ---- a playlist group's header ----

QString LibrarySidebarController::playlistName(int section) const {
    const PlaylistPtr p = playlistOf(section);
    return p ? p->name() : QString();
}

void LibrarySidebarController::renamePlaylist(int section, const QString& name) {
    const PlaylistPtr playlist = playlistOf(section);
    if (!playlist || name.isEmpty()) return;
    m_window->playlistManager().renamePlaylist(playlist, name);
    // A failed save rolls the name back; the manager has said so.
    if (playlist->name() == name) logLine(QStringLiteral("✏️ Renamed playlist to '") + name + QStringLiteral("'"));
}

void LibrarySidebarController::deletePlaylist(int section) {
    const PlaylistPtr playlist = playlistOf(section);
    if (!playlist) return;
    const QString name = playlist->name();
    if (m_window->deletePlaylist(playlist)) logLine(QStringLiteral("🗑️ Deleted playlist '") + name + QStringLiteral("'"));
}

bool LibrarySidebarController::acceptsTrackDrop(int section) const { return playlistOf(section) != nullptr; }

QString LibrarySidebarController::playlistId(int section) const {
    const PlaylistPtr p = playlistOf(section);
    return p ? idText(p->id()) : QString();
}

} // namespace ryvo
