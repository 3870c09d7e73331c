// The discovery browser's model. GUI thread. See DiscoveryViewModel.h.
#include "ui/discovery/DiscoveryViewModel.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ryvo {

namespace {

// A value from the server's JSON may be anything a double holds; keep it inside the 64-bit range.
// The whole part of a tempo or length from the catalogue; none for what no integer holds and for
// negative values, which are no tempo or length at all (-0.5 still reads 0).
std::optional<qint64> wholePart(double v) {
    // Tested before the cast, because converting a double that qint64 cannot hold is undefined.
    // The bound sits just under the type's limit of about 9.22e18.
    if (!std::isfinite(v) || v <= -9.2e18 || v >= 9.2e18) return std::nullopt;
    // Cut towards zero: 214.9 gives 214, and -1.2 gives -1, which the next test refuses.
    const qint64 whole = qint64(std::trunc(v));
    if (whole < 0) return std::nullopt;
    return whole;
}

} // namespace

DiscoveryViewModel::DiscoveryViewModel(DiscoveryManager& manager, QObject* parent)
    : QAbstractListModel(parent), m_manager(&manager) {
    // Connected ahead of contentChanged: Qt runs slots in the order they were connected, so the
    // rows are already rebuilt when the view asks for content() again.
    connect(&manager, &DiscoveryManager::tracksChanged, this, &DiscoveryViewModel::rebuild);
    connect(&manager, &DiscoveryManager::tracksChanged, this, &DiscoveryViewModel::contentChanged);
    connect(&manager, &DiscoveryManager::isLoadingChanged, this, &DiscoveryViewModel::contentChanged);
    connect(&manager, &DiscoveryManager::errorMessageChanged, this, &DiscoveryViewModel::contentChanged);
    connect(&manager, &DiscoveryManager::downloadingTrackIDsChanged, this, [this](const QString& id) {
        // A download that ends may have filled the cache as well; only its own rows change (each
        // cached mark costs file look-ups).
        refreshMarks([&](const DiscoveryTrack& t) { return t.id == id; }, {IsDownloadingRole, IsCachedRole});
    });
    connect(&manager, &DiscoveryManager::coverArtChanged, this, [this](const QString& id) {
        // Raised before the rows are told, because data() puts the number into the image URL. With
        // an unchanged URL the view could go on showing the picture it had loaded before.
        m_coverVersions[id] += 1;
        refreshMarks([&](const DiscoveryTrack& t) { return t.id == id; }, {CoverSourceRole});
    });
    // The manager may already hold tracks, and no signal would announce those.
    rebuild();
}

int DiscoveryViewModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QHash<int, QByteArray> DiscoveryViewModel::roleNames() const {
    return {{TrackIdRole, "trackId"},         {TitleRole, "title"},           {ArtistRole, "artist"},
            {GenreRole, "genre"},             {TempoTextRole, "tempoText"},   {KeyTextRole, "keyText"},
            {HasKeyRole, "hasKey"},           {EnergyTextRole, "energyText"}, {DurationTextRole, "durationText"},
            {IsFeaturedRole, "isFeatured"},   {IsExplicitRole, "isExplicit"}, {MenuLinesRole, "menuLines"},
            {IsSelectedRole, "isSelected"},   {IsDownloadingRole, "isDownloading"},
            {IsCachedRole, "isCached"},       {CoverSourceRole, "coverSource"}};
}

QVariant DiscoveryViewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size() || !m_manager) return {};
    const DiscoveryTrack& t = m_rows[index.row()];
    switch (role) {
    case TrackIdRole: return t.id;
    case TitleRole: return t.title;
    case ArtistRole: return t.artist;
    case GenreRole: return t.genre;
    // No tempo at all leaves the text empty, while a tempo that is present but unusable reads "?
    // BPM".
    case TempoTextRole: return t.bpm ? tempoText(*t.bpm) : QString();
    case KeyTextRole: return t.camelotKey.value_or(QString());
    case HasKeyRole: return t.camelotKey.has_value();
    case EnergyTextRole: return t.energy ? energyText(*t.energy) : QString();
    case DurationTextRole: return t.duration ? formatDuration(*t.duration) : QString();
    case IsFeaturedRole: return t.isFeatured.value_or(false);
    case IsExplicitRole: return t.isExplicit.value_or(false);
    case MenuLinesRole: {
        QStringList lines;
        if (t.recordLabel) lines << QStringLiteral("Label: ") + *t.recordLabel;
        if (t.mood) lines << QStringLiteral("Mood: ") + *t.mood;
        if (t.curatorNotes && !t.curatorNotes->isEmpty()) lines << QStringLiteral("Notes: ") + *t.curatorNotes;
        return lines;
    }
    // The selection is kept by id, not by row, so it stays on its track when a search or a new
    // page shifts the rows.
    case IsSelectedRole: return m_selectedId && *m_selectedId == t.id;
    case IsDownloadingRole: return m_manager->downloadingTrackIDs().contains(t.id);
    case IsCachedRole: return m_manager->isTrackCached(t);
    case CoverSourceRole:
        // No URL until the manager has the cover, so the view does not ask the provider for a
        // picture that is not there yet.
        if (!m_manager->coverArtCache().contains(t.id)) return QString();
        // Encoding turns a '?' inside the id into %3F, so the first plain '?' in the URL is the
        // one before the version. requestImage() relies on that.
        return QString(QStringLiteral("image://discoverycover/") + QString::fromLatin1(QUrl::toPercentEncoding(t.id)) +
                       QStringLiteral("?v=%1").arg(m_coverVersions.value(t.id)));
    }
    return {};
}

void DiscoveryViewModel::rebuild() {
    QVector<DiscoveryTrack> rows;
    if (m_manager) {
        // The search works only on tracks the manager has already loaded and ignores case on both
        // sides. An empty needle lets every track through.
        const QString needle = m_searchText.toLower();
        for (const DiscoveryTrack& t : m_manager->tracks()) {
            if (needle.isEmpty() || t.title.toLower().contains(needle) || t.artist.toLower().contains(needle) ||
                t.genre.toLower().contains(needle))
                rows << t;
        }
    }
    // A next page only adds rows at the end: inserting them keeps the list where the user scrolled.
    const auto sameId = [](const DiscoveryTrack& a, const DiscoveryTrack& b) { return a.id == b.id; };
    // Example: a, b becoming a, b, c inserts row 2 alone. The size test comes first so that
    // std::equal cannot read past the end of rows. An empty old list also passes, and its first
    // tracks arrive as an insertion.
    if (rows.size() > m_rows.size() && std::equal(m_rows.begin(), m_rows.end(), rows.begin(), sameId)) {
        const int first = int(m_rows.size());
        beginInsertRows({}, first, int(rows.size()) - 1);
        m_rows = std::move(rows);
        endInsertRows();
        // Only the ids were compared, so the older rows may carry new field values. Without a role
        // list the view reads all roles again.
        if (first > 0) Q_EMIT dataChanged(index(0), index(first - 1));
        return;
    }
    // Reached when rows went away, changed order or kept the same number, as after a narrower
    // search.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void DiscoveryViewModel::refreshMarks(const std::function<bool(const DiscoveryTrack&)>& which, const QList<int>& roles) {
    for (int i = 0; i < m_rows.size(); ++i)
        if (which(m_rows[i])) Q_EMIT dataChanged(index(i), index(i), roles);
}

void DiscoveryViewModel::setSearchText(const QString& text) {
    if (text == m_searchText) return;
    m_searchText = text;
    Q_EMIT searchTextChanged();
    rebuild();
}

bool DiscoveryViewModel::hasActiveFilters() const {
    return !m_filterGenre.isEmpty() || !m_filterBPMMin.isEmpty() || !m_filterBPMMax.isEmpty() || !m_filterMood.isEmpty() ||
           m_filterFeaturedOnly || m_filterSort != 0;
}

QStringList DiscoveryViewModel::sortNames() const {
    QStringList names;
    for (DiscoverySortOrder o : allDiscoverySortOrders()) names << displayName(o);
    return names;
}

QString DiscoveryViewModel::content() const {
    if (!m_manager) return QStringLiteral("empty");
    // Tested before isLoading(), so a reload with tracks present keeps the list on screen. It asks
    // the manager and not m_rows, so a search without a match still counts as a list.
    if (m_manager->trackCount() > 0) return QStringLiteral("list");
    return m_manager->isLoading() ? QStringLiteral("loading") : QStringLiteral("empty");
}

void DiscoveryViewModel::appeared() {
    // Coming back to the browser keeps the tracks already loaded; refresh() fetches in either
    // case.
    if (m_manager && m_manager->tracks().isEmpty()) m_manager->fetchTracks();
}

void DiscoveryViewModel::refresh() {
    if (m_manager) m_manager->fetchTracks();
}

std::optional<qint64> DiscoveryViewModel::parseBPM(const QString& text) {
    // Stricter than toLongLong(), which would also take surrounding spaces. "120" passes, while
    // "12.5" and " 120" do not.
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    // A string of digits too long for 64 bits matches the form but fails the conversion, so it too
    // gives no value.
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

void DiscoveryViewModel::applyFilters() {
    if (!m_manager) return;
    DiscoveryFilter f;
    if (!m_filterGenre.isEmpty()) f.genre = m_filterGenre;
    // Text that is not a whole number leaves the bound unset, the same as an empty field.
    if (!m_filterBPMMin.isEmpty()) f.bpmMin = parseBPM(m_filterBPMMin);
    if (!m_filterBPMMax.isEmpty()) f.bpmMax = parseBPM(m_filterBPMMax);
    if (!m_filterMood.isEmpty()) f.mood = m_filterMood;
    f.featuredOnly = m_filterFeaturedOnly;
    // m_filterSort is an index into the same list that sortNames() shows, so the two must keep one
    // order. An index outside it falls back to newest.
    f.sort = allDiscoverySortOrders().value(m_filterSort, DiscoverySortOrder::newest);
    // The filter has to be in place before the fetch that is meant to use it.
    m_manager->setFilter(f);
    m_manager->fetchTracks();
}

void DiscoveryViewModel::clearFilters() {
    m_filterGenre.clear();
    m_filterBPMMin.clear();
    m_filterBPMMax.clear();
    m_filterMood.clear();
    m_filterSort = 0;
    m_filterFeaturedOnly = false;
    // Sent once, after all six fields are reset, so no binding sees a half-cleared panel. The
    // search text is not part of the panel and stays.
    Q_EMIT panelChanged();
    if (m_manager) m_manager->resetFilters();
}

void DiscoveryViewModel::rowAppeared(int row) {
    if (!m_manager || row < 0 || row >= m_rows.size()) return;
    // A copy, because a rebuild() set off by loadCoverArt() would replace m_rows under a
    // reference. The test for an empty list below is there for the same reason.
    const DiscoveryTrack track = m_rows[row];
    m_manager->loadCoverArt(track);
    // The last visible row asks for the next page. With a search on, that is the last match, not
    // the last track loaded.
    if (!m_rows.isEmpty() && m_rows.last().id == track.id) m_manager->loadMore();
}

void DiscoveryViewModel::select(int row) {
    if (row < 0 || row >= m_rows.size()) return;
    const DiscoveryTrack track = m_rows[row];
    // Kept before it is overwritten, since the row that loses the mark must be redrawn as well as
    // the one that gains it.
    const std::optional<QString> previous = m_selectedId;
    m_selectedId = track.id;
    refreshMarks([&](const DiscoveryTrack& t) { return t.id == track.id || (previous && t.id == *previous); },
                 {IsSelectedRole});
    if (onTrackSelect) onTrackSelect(track);
}

void DiscoveryViewModel::loadToDeck(int row, int deck) {
    if (row < 0 || row >= m_rows.size() || !onLoadToDeck) return;
    onLoadToDeck(m_rows[row], deck);
}

QString DiscoveryViewModel::tempoText(double bpm) {
    // Rounded, not cut: a measured 99.99 BPM is the 100 BPM the track has.
    const auto whole = std::isfinite(bpm) ? wholePart(std::round(bpm)) : std::nullopt;
    return whole ? QString::number(*whole) + QStringLiteral(" BPM") : QStringLiteral("? BPM");
}

QString DiscoveryViewModel::energyText(double energy) {
    // Takes a share of 1 and does not limit it: 0.756 gives "E: 76%".
    return QStringLiteral("E: ") + QString::asprintf("%.0f", energy * 100) + u'%';
}

QString DiscoveryViewModel::formatDuration(double seconds) {
    const auto whole = wholePart(seconds);
    if (!whole) return QStringLiteral("--:--");
    // Minutes are not carried into hours: 214.9 gives 3:34 and 3725 gives 62:05.
    return QString::asprintf("%lld:%02lld", *whole / 60, *whole % 60);
}

DiscoveryCoverProvider::DiscoveryCoverProvider(DiscoveryManager& manager)
    : QQuickImageProvider(QQuickImageProvider::Image), m_manager(&manager) {}

QImage DiscoveryCoverProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    // Cut first, then decoded: "a%3Fb?v=2" becomes "a%3Fb" and then "a?b". Decoding first would
    // cut the id at its own question mark.
    const QString trackId = QUrl::fromPercentEncoding(id.section(u'?', 0, 0).toLatin1());
    QImage image = m_manager ? m_manager->coverArt(trackId) : QImage();
    // The scaled picture covers the requested size and may exceed it on one side: 600×400 asked
    // for as 100×100 comes back as 150×100.
    if (!image.isNull() && requestedSize.isValid())
        image = image.scaled(requestedSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    if (size) *size = image.size();
    return image;
}

} // namespace ryvo
